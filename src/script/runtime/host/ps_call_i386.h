#pragma once
// The 32-bit x86 call bridge: TPSExec.NativeCall with the register (EAX, EDX, ECX,
// then the stack), pascal, cdecl, stdcall and safecall conventions, x87 float
// results, and the entry that lets native code call a script procedure through a
// register-convention method pointer. Only built for a 32-bit x86 target.
#if defined(__i386__)
#include <cstdint>

#include "script/runtime/host/ps_hostcall.h"

#define VESK_STDCALL __attribute__((stdcall))

extern "C" {
// The call thunks. Every argument is on the stack and the thunk removes them. They push
// Count 32-bit units, starting with *Last and moving down, so the unit at the lowest
// address ends on top of the machine stack; the register variants load EAX, EDX, ECX.
// ResultLength picks the answer: 0 none, 1 AL, 2 AX, else EAX; EDX is stored at
// EdxPlace when that is not nil. The float variants answer ST0.
std::uint32_t VESK_STDCALL RealCall_Register(void* Address, std::uint32_t EAX, std::uint32_t EDX, std::uint32_t ECX,
                                             const std::uint32_t* Last, std::uint32_t Count,
                                             std::uint32_t ResultLength, std::uint32_t* EdxPlace);
std::uint32_t VESK_STDCALL RealCall_Other(void* Address, const std::uint32_t* Last, std::uint32_t Count,
                                          std::uint32_t ResultLength, std::uint32_t* EdxPlace);
std::uint32_t VESK_STDCALL RealCall_CDecl(void* Address, const std::uint32_t* Last, std::uint32_t Count,
                                          std::uint32_t ResultLength, std::uint32_t* EdxPlace);
long double VESK_STDCALL RealFloatCall_Register(void* Address, std::uint32_t EAX, std::uint32_t EDX, std::uint32_t ECX,
                                                const std::uint32_t* Last, std::uint32_t Count);
long double VESK_STDCALL RealFloatCall_Other(void* Address, const std::uint32_t* Last, std::uint32_t Count);
long double VESK_STDCALL RealFloatCall_CDecl(void* Address, const std::uint32_t* Last, std::uint32_t Count);

// Entry of every script method pointer on this platform: register convention (Data =
// the TMethodInfoRec in EAX, then EDX, ECX, the rest on the stack; the callee removes
// the stack arguments). Not to be called from C++ directly.
void MyAllMethodsHandler();
}

namespace vesk::ps {

// What MyAllMethodsHandler reserves in its frame for the answer: the 32-bit result place,
// and an extended that it loads onto the x87 stack when Float is set.
struct TMethodResultPlace {
    std::uint32_t Value;
    std::uint32_t Float;
    long double Ext;
};
static_assert(sizeof(long double) == 12 && sizeof(TMethodResultPlace) == 20);

// Builds the script procedure's cells from EDX, ECX and the caller's stack arguments (the
// first at Stack), runs it and hands the result back; answers the number of stack bytes
// the entry removes. Script errors are raised as exceptions.
extern "C" std::uint32_t MyAllMethodsHandler2(TMethodInfoRec* Self, const std::uint8_t* Stack, std::uint32_t EDX,
                                              std::uint32_t ECX, TMethodResultPlace* Place);

// How a value of a type travels between native code and a script procedure.
bool ResultAsRegister(const TPSTypeRec* t);
bool SupportsRegister(const TPSTypeRec* t);
bool AlwaysAsVariable(const TPSTypeRec* t);
// Hands a floating result back: the entry loads it onto the x87 stack as it returns.
void PutOnFPUStackExtended(TMethodResultPlace& Place, long double e);

} // namespace vesk::ps
#endif
