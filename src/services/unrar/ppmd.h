// PPMd variant H context model with the carry-less range decoder of RAR 2.9.
// The model works in one arena with 32-bit offsets; its allocator decides when
// the model restarts, so it is part of the format and kept exact.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace vesk::unrar {

// Where the range decoder takes its bytes from.
class IPpmdByteSource {
public:
    virtual ~IPpmdByteSource() = default;
    virtual uint32_t NextByte() = 0;
};

class TPpmdModel {
public:
    TPpmdModel();
    ~TPpmdModel();
    TPpmdModel(const TPpmdModel&) = delete;
    TPpmdModel& operator=(const TPpmdModel&) = delete;

    // A fresh model of `memSize` bytes and order 2..64; false when the memory is
    // not there (nothing stays allocated then).
    bool Start(uint32_t memSize, unsigned maxOrder);
    bool Active() const { return Mem != nullptr; }
    void Free();

    // (Re)starts the range decoder: it takes four bytes.
    void StartDecoder(IPpmdByteSource* src);
    // The next symbol 0..255, or -1 on damaged data.
    int DecodeSymbol();

private:
    struct TSee {
        uint16_t Summ;
        uint8_t Shift;
        uint8_t Count;
    };

    // Arena access: contexts are 12-byte units, states 6 bytes.
    uint8_t* P(uint32_t ref) const { return Mem + ref; }
    uint16_t U16(uint32_t ref) const;
    void SetU16(uint32_t ref, uint16_t v);
    uint32_t U32(uint32_t ref) const;
    void SetU32(uint32_t ref, uint32_t v);

    uint16_t NumStats(uint32_t c) const { return U16(c); }
    uint16_t SummFreq(uint32_t c) const { return U16(c + 2); }
    uint32_t Stats(uint32_t c) const { return U32(c + 4); }
    uint32_t Suffix(uint32_t c) const { return U32(c + 8); }
    static uint32_t OneState(uint32_t c) { return c + 2; }
    uint8_t Sym(uint32_t s) const { return Mem[s]; }
    uint8_t& Freq(uint32_t s) { return Mem[s + 1]; }
    uint32_t Successor(uint32_t s) const { return U32(s + 2); }
    void SetSuccessor(uint32_t s, uint32_t v) { SetU32(s + 2, v); }
    void SwapStates(uint32_t a, uint32_t b);

    void InsertNode(uint32_t node, unsigned indx);
    uint32_t RemoveNode(unsigned indx);
    void SplitBlock(uint32_t ptr, unsigned oldIndx, unsigned newIndx);
    void GlueFreeBlocks();
    uint32_t AllocUnitsRare(unsigned indx);
    uint32_t AllocUnits(unsigned indx);
    uint32_t ShrinkUnits(uint32_t oldPtr, unsigned oldNU, unsigned newNU);

    void RestartModel();
    uint32_t CreateSuccessors(bool skip);
    void UpdateModel();
    void Rescale();
    void NextContext();
    void Update1();
    void Update1_0();
    void Update2();
    void UpdateBin();
    TSee* MakeEscFreq(unsigned numMasked, uint32_t& escFreq);

    uint32_t GetThreshold(uint32_t total);
    void RcDecode(uint32_t start, uint32_t size);
    unsigned RcDecodeBit(uint32_t size0);

    uint8_t* Mem = nullptr;
    uint32_t Size = 0;
    uint32_t AlignOffset = 0;
    uint32_t MinContext = 0, MaxContext = 0, FoundState = 0;
    unsigned OrderFall = 0, InitEsc = 0, PrevSuccess = 0, MaxOrder = 0, HiBitsFlag = 0;
    int32_t RunLength = 0, InitRL = 0;
    uint32_t GlueCount = 0;
    uint32_t Text = 0, UnitsStart = 0, LoUnit = 0, HiUnit = 0;
    uint32_t FreeList[38] = {};
    uint16_t BinSumm[128][64] = {};
    TSee See[25][16] = {};
    TSee DummySee = {};

    uint8_t Indx2Units[38] = {};
    uint8_t Units2Indx[128] = {};
    uint8_t NS2Indx[256] = {};
    uint8_t NS2BSIndx[256] = {};
    uint8_t HB2Flag[256] = {};

    uint8_t CharMask[256] = {};
    uint8_t EscCount = 0;

    IPpmdByteSource* Src = nullptr;
    uint32_t Low = 0, Range = 0, Code = 0;
};

} // namespace vesk::unrar
