/*
 * Turns a compiled script container held in a string into a readable text listing.
 * DisassembleContainer walks the header, types, procedures and globals in storage order with one
 * Reader, then decodes each script body with a second Reader limited to that body. Nothing in the
 * tables can be skipped by size, so even fields that are not printed must be read to keep the
 * position right. The type table is built first because constants in attributes and operands need
 * it to know how many bytes a value takes. Malformed input is raised as Bad from any depth and
 * becomes the error text at the top.
 */
#include "script/compiler/disassembler.h"

#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "script/compiler/ps_base.h"

namespace vesk::script {

namespace {

// Signals malformed input. DisassembleContainer catches exactly this type, so a new parsing check
// must throw it to be reported as a failed result.
struct Bad : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Bounded cursor over the container bytes. Positions are absolute in the whole string, even when
// the reader covers one body. It keeps a reference, so the string must outlive it, and the caller
// must pass pos <= end <= d.size().
class Reader {
public:
    Reader(const std::string& d, size_t pos, size_t end) : D(d), P(pos), E(end) {}
    bool AtEnd() const { return P >= E; }
    size_t Pos() const { return P; }
    void Need(size_t n) const {
        // Comparing with the remaining bytes avoids the overflow that P + n could have. The
        // subtraction cannot wrap, because P never passes E: each read calls this before it
        // advances.
        if (n > E - P) throw Bad("unexpected end of data at offset " + std::to_string(P));
    }
    uint8_t U8() {
        Need(1);
        return uint8_t(D[P++]);
    }
    uint32_t U32() {
        Need(4);
        uint32_t v = 0;
        // Little-endian: bytes 2A 01 00 00 give 298. The cast to uint8_t stops a byte of 0x80 or
        // more from being sign-extended into the higher bits.
        for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(D[P + size_t(i)])) << (8 * i);
        P += 4;
        return v;
    }
    std::string Bytes(size_t n) {
        Need(n);
        std::string s = D.substr(P, n);
        P += n;
        return s;
    }
    // A four-byte length followed by that many bytes; a length beyond the data throws before
    // anything is copied.
    std::string Str() { return Bytes(U32()); }

private:
    const std::string& D;
    size_t P, E;
};

// Doubles each apostrophe, so it's becomes 'it''s', and writes control bytes as # and their
// decimal code, which keeps a value on one listing line. The loop variable is unsigned so that
// UTF-8 bytes from 0x80 up are not mistaken for values below 32.
std::string Quote(const std::string& s) {
    std::string r = "'";
    for (unsigned char c : s) {
        if (c == '\'') r += "''";
        else if (c < 32) r += "#" + std::to_string(c);
        else r.push_back(char(c));
    }
    return r + "'";
}

// What later decoding needs to know about a type. The position in the types vector is the type
// number that constants refer to.
struct TypeInfo {
    uint8_t code = 0;      // written code (without the export bit)
    uint32_t setBytes = 0; // sets: byte size of a value
};

// The array position is the type code, so the order of the names matters. A code past the end
// yields "?" instead of an error.
const char* BaseTypeName(uint8_t c) {
    static const char* names[] = {"ReturnAddress", "U8", "S8", "U16", "S16", "U32", "S32", "Single", "Double",
                                  "Extended", "String", "Record", "Array", "Pointer", "PChar", "ResourcePointer",
                                  "Variant", "S64", "Char", "WideString", "WideChar", "ProcPtr", "StaticArray",
                                  "Set", "Currency", "Class", "Interface", "NotificationVariant", "UnicodeString"};
    return c < std::size(names) ? names[c] : "?";
}

// Reads a type number and then a value whose size follows from that type. The result starts with
// the type number in brackets, so a U8 of 7 with type 2 prints as "[2] 7".
std::string ReadConstantValue(Reader& r, const std::vector<TypeInfo>& types) {
    uint32_t tn = r.U32();
    if (tn >= types.size()) throw Bad("constant of unknown type " + std::to_string(tn));
    std::ostringstream o;
    o << "[" << tn << "] ";
    switch (types[tn].code) {
    // The conversion to unsigned makes the stream print a number; a uint8_t would come out as a
    // character.
    case btU8: o << unsigned(r.U8()); break;
    case btS8: o << int(int8_t(r.U8())); break;
    case btChar: o << "#" << unsigned(r.U8()); break;
    case btU16: case btWideChar: {
        // Two statements fix the order of the reads, low byte first.
        uint16_t v = uint16_t(r.U8());
        v = uint16_t(v | (r.U8() << 8));
        o << v;
        break;
    }
    case btS16: {
        uint16_t v = uint16_t(r.U8());
        v = uint16_t(v | (r.U8() << 8));
        // The bits are gathered unsigned and reinterpreted at the end, so FE FF prints as -2.
        o << int16_t(v);
        break;
    }
    case btU32: case btProcPtr: o << r.U32(); break;
    case btS32: o << int32_t(r.U32()); break;
    case btSingle: {
        uint32_t b = r.U32();
        float f;
        std::memcpy(&f, &b, 4);
        o << f;
        break;
    }
    // All four kinds take eight bytes here, Extended included, which is decoded as a double.
    case btDouble: case btExtended: case btS64: case btCurrency: {
        std::string b = r.Bytes(8);
        if (types[tn].code == btS64 || types[tn].code == btCurrency) {
            int64_t v;
            std::memcpy(&v, b.data(), 8);
            if (types[tn].code == btCurrency) o << v / 10000 << "." << (v < 0 ? -(v % 10000) : v % 10000);
            else o << v;
        } else {
            double d;
            std::memcpy(&d, b.data(), 8);
            o << d;
        }
        break;
    }
    case btString: case btPChar: o << Quote(r.Str()); break;
    case btWideString: case btUnicodeString: {
        uint32_t n = r.U32();
        // Keeps n * 2 within 32 bits, so the byte count below cannot wrap even where size_t is
        // that narrow.
        if (n > 0x7FFFFFFF) throw Bad("string too long");
        // Taken before the UTF-16 buffer is allocated, so a false length fails here first.
        std::string b = r.Bytes(size_t(n) * 2);
        std::u16string u(n, u'\0');
        for (size_t i = 0; i < n; ++i) u[i] = char16_t(uint8_t(b[2 * i]) | (uint8_t(b[2 * i + 1]) << 8));
        o << "W" << Quote(Utf16ToUtf8(u));
        break;
    }
    case btSet: {
        std::string b = r.Bytes(types[tn].setBytes);
        o << "set[";
        bool first = true;
        // Element i is bit i % 8 of byte i / 8, lowest bit first: bytes 05 01 print as set[0,2,8].
        for (size_t i = 0; i < b.size() * 8; ++i)
            if ((uint8_t(b[i / 8]) >> (i % 8)) & 1) {
                o << (first ? "" : ",") << i;
                first = false;
            }
        o << "]";
        break;
    }
    default: break;
    }
    return o.str();
}

std::string Var(uint32_t v) {
    if (v < PSAddrStackStart) return "G" + std::to_string(v);
    if (v >= PSAddrNegativeStackStart) {
        int64_t d = int64_t(v) - int64_t(PSAddrNegativeStackStart);
        return d == 0 ? "RetAddr" : (d > 0 ? "L" + std::to_string(d) : "P" + std::to_string(-d));
    }
    return "S" + std::to_string(v - PSAddrStackStart);
}

std::string Operand(Reader& r, const std::vector<TypeInfo>& types) {
    uint8_t kind = r.U8();
    switch (kind) {
    case okVariable: return Var(r.U32());
    case okConstant: return ReadConstantValue(r, types);
    case okConstIndex: {
        // The first number is read in its own statement, since the operands of + may be evaluated
        // in either order and both reads move the reader.
        std::string v = Var(r.U32());
        return v + "[" + std::to_string(r.U32()) + "]";
    }
    case okVarIndex: {
        std::string v = Var(r.U32());
        return v + "[" + Var(r.U32()) + "]";
    }
    default: throw Bad("bad operand kind " + std::to_string(kind));
    }
}

// Decodes instructions until the reader reaches the end of the body. Operand reads and output are
// interleaved, with one Operand call per statement, so the order of the statements is the order of
// the bytes.
void Body(std::ostringstream& o, Reader& r, const std::vector<TypeInfo>& types, size_t base) {
    static const char* calcOps[] = {"+", "-", "*", "/", "mod", "shl", "shr", "and", "or", "xor", "as"};
    static const char* cmpOps[] = {">=", "<=", ">", "<", "<>", "=", "in", "is"};
    while (!r.AtEnd()) {
        size_t at = r.Pos() - base; // offsets inside the body, as jumps and the debug stream count them
        uint8_t op = r.U8();
        o << "    " << at << ": ";
        // The distance counts from the position after the offset field, so the offset must be read
        // before Pos is taken. A Goto at 10 takes five bytes; with offset -15 its target is 0.
        auto rel = [&](const char* name) {
            int32_t off = int32_t(r.U32());
            o << name << " " << off << " (-> " << int64_t(r.Pos() - base) + off << ")";
        };
        switch (op) {
        case opAssign: o << "Assign " << Operand(r, types); o << ", " << Operand(r, types); break;
        case opCalc: {
            uint8_t c = r.U8();
            // An unknown operator prints as "?" and decoding goes on, because the operator does
            // not change the instruction's length.
            o << "Calc " << (c < std::size(calcOps) ? calcOps[c] : "?") << " " << Operand(r, types);
            o << ", " << Operand(r, types);
            break;
        }
        case opPush: o << "Push " << Operand(r, types); break;
        case opPushVar: o << "PushVar " << Operand(r, types); break;
        case opPop: o << "Pop"; break;
        case opCall: o << "Call " << r.U32(); break;
        case opGoto: rel("Goto"); break;
        case opCondGoto:
        case opCondNotGoto: {
            // The offset counts from the end of the whole instruction, after the operand.
            int32_t off = int32_t(r.U32());
            // Must be read before the target is computed. At 0 with a plain variable operand the
            // instruction takes 1 + 4 + 5 bytes, so offset 5 leads to 15.
            std::string operand = Operand(r, types);
            o << (op == opCondGoto ? "CondGoto " : "CondNotGoto ") << off << " (-> " << int64_t(r.Pos() - base) + off
              << ") " << operand;
            break;
        }
        case opRet: o << "Ret"; break;
        case opPushType: o << "PushType " << r.U32(); break;
        case opCompare: {
            uint8_t c = r.U8();
            o << "Compare " << (c < std::size(cmpOps) ? cmpOps[c] : "?") << " " << Operand(r, types);
            o << ", " << Operand(r, types);
            o << ", " << Operand(r, types);
            break;
        }
        case opCallVar: o << "CallVar " << Operand(r, types); break;
        case opSetPointer: o << "SetPointer " << Operand(r, types); o << ", " << Operand(r, types); break;
        case opBooleanNot: o << "BooleanNot " << Operand(r, types); break;
        case opNegate: o << "Negate " << Operand(r, types); break;
        case opSetFlag: o << "SetFlag " << Operand(r, types); o << " invert=" << unsigned(r.U8()); break;
        case opFlagGoto: rel("FlagGoto"); break;
        case opEnterTry: {
            o << "EnterTry";
            for (int i = 0; i < 4; ++i) {
                uint32_t v = r.U32();
                // The four values are printed as stored, not resolved to targets; InvalidVal shows
                // as a dash.
                o << " " << (v == InvalidVal ? std::string("-") : std::to_string(v));
            }
            break;
        }
        case opLeaveTryPart: {
            uint8_t part = r.U8();
            o << "LeaveTryPart " << unsigned(part);
            // Only this part carries a count and a jump offset; for other values the instruction
            // ends after the part byte.
            if (part == tpLeave) {
                o << " count=" << r.U32();
                rel("");
            }
            break;
        }
        case opIntegerNot: o << "IntegerNot " << Operand(r, types); break;
        case opSetCopyPointer: o << "SetCopyPointer " << Operand(r, types); o << ", " << Operand(r, types); break;
        case opInc: o << "Inc " << Operand(r, types); break;
        case opDec: o << "Dec " << Operand(r, types); break;
        case opPopGoto: rel("PopGoto"); break;
        case opPop2Goto: rel("Pop2Goto"); break;
        case opNop: o << "Nop"; break;
        // Instructions carry no length, so there is no way to find the next one after an unknown
        // opcode.
        default: throw Bad("unknown opcode " + std::to_string(op) + " at " + std::to_string(at));
        }
        o << "\n";
    }
}

// The counts need no check of their own: each attribute and each value consumes at least four
// bytes, so a false count soon runs out of data and throws.
void Attributes(std::ostringstream& o, Reader& r, const std::vector<TypeInfo>& types) {
    uint32_t n = r.U32();
    for (uint32_t i = 0; i < n; ++i) {
        o << "    attribute " << r.Str() << "(";
        uint32_t vals = r.U32();
        for (uint32_t k = 0; k < vals; ++k) o << (k ? ", " : "") << ReadConstantValue(r, types);
        o << ")\n";
    }
}

} // namespace

// Returns true with the full listing, or false with error set for malformed data. On success error
// is left untouched.
bool DisassembleContainer(const std::string& data, std::string& listing, std::string& error) {
    std::ostringstream o;
    try {
        Reader r(data, 0, data.size());
        if (r.U32() != PSValidHeader) throw Bad("not a compiled script (bad magic)");
        uint32_t build = r.U32(), typeCount = r.U32(), procCount = r.U32(), varCount = r.U32(), mainProc = r.U32();
        // This header field is not shown, but reading it moves the reader to the type table.
        r.U32();
        o << "container build " << build << ": " << typeCount << " types, " << procCount << " procedures, "
          << varCount << " globals, main " << (mainProc == PSNoMainProc ? std::string("none") : std::to_string(mainProc))
          << "\n";
        // Each entry takes at least one byte: a count beyond the data is damage, not a reason to allocate.
        if (typeCount > data.size() || procCount > data.size() || varCount > data.size())
            throw Bad("table count beyond the data");
        std::vector<TypeInfo> types;
        o << "types:\n";
        for (uint32_t i = 0; i < typeCount; ++i) {
            uint8_t kind = r.U8();
            TypeInfo ti;
            // The top bit is not part of the code; it is tested further down, after the data that
            // belongs to the type.
            ti.code = uint8_t(kind & 0x7F);
            o << "  " << i << ": " << BaseTypeName(ti.code);
            switch (ti.code) {
            case btRecord: {
                uint32_t n = r.U32();
                o << " (";
                for (uint32_t k = 0; k < n; ++k) o << (k ? ", " : "") << r.U32();
                o << ")";
                break;
            }
            case btArray: o << " of " << r.U32(); break;
            case btStaticArray: {
                // Stored as element type, count, start index, but printed with the start first.
                // The start is signed, so FF FF FF FF shows as -1.
                uint32_t e = r.U32(), n = r.U32(), s = r.U32();
                o << "[" << int32_t(s) << ", count " << n << "] of " << e;
                break;
            }
            case btSet: {
                uint32_t bits = r.U32();
                // Rounds up to whole bytes: 9 elements take 2 bytes.
                ti.setBytes = (bits + 7) / 8;
                o << " of " << bits << " elements";
                break;
            }
            case btProcPtr: o << " modes " << r.Str().size(); break;
            case btClass: o << " " << r.Str(); break;
            case btInterface: r.Bytes(16); break;
            default: break;
            }
            if (kind & PSTypeExportFlag) o << " \"" << r.Str() << "\"";
            o << "\n";
            // Added before the attributes are read, so their constants can use this type as well
            // as earlier ones, but not later ones.
            types.push_back(ti);
            Attributes(o, r, types);
        }
        // Where a script body lies, with its procedure number. Bodies are decoded after the
        // globals table, so the main reader can go through the tables without a jump.
        struct Body_ {
            uint32_t no, offset, length;
        };
        std::vector<Body_> bodies;
        o << "procedures:\n";
        for (uint32_t i = 0; i < procCount; ++i) {
            uint8_t flag = r.U8();
            o << "  " << i << ": ";
            // The low two bits select the form; the attribute flag is tested separately below and
            // applies to each form.
            switch (flag & 3) {
            case PSProcFormScript: {
                uint32_t off = r.U32(), len = r.U32();
                std::string name = r.Str(), decl = r.Str();
                o << "script " << name << " (" << decl << ") body " << off << "+" << len;
                bodies.push_back({i, off, len});
                break;
            }
            case PSProcFormHostDecl: {
                // Host names have a one-byte length, unlike the four-byte one that Str reads.
                std::string name = r.Bytes(r.U8());
                std::string decl = r.Str();
                o << "host " << name << " modes";
                for (unsigned char c : decl) o << " " << unsigned(c);
                break;
            }
            case PSProcFormHostName: o << "host " << r.Bytes(r.U8()); break;
            default: throw Bad("bad procedure form");
            }
            o << "\n";
            if (flag & PSProcAttributes) Attributes(o, r, types);
        }
        o << "globals:\n";
        for (uint32_t i = 0; i < varCount; ++i) {
            uint32_t t = r.U32();
            uint8_t f = r.U8();
            o << "  G" << i << ": type " << t;
            if (f & PSVarExported) o << " \"" << r.Str() << "\"";
            o << "\n";
        }
        for (auto& b : bodies) {
            // The offset is tested first, so the subtraction cannot wrap, and no sum is formed
            // that could overflow.
            if (b.offset > data.size() || b.length > data.size() - b.offset) throw Bad("body outside the container");
            o << "procedure " << b.no << ":\n";
            // The end is the body's own, so an instruction that runs past it throws instead of
            // reading its neighbour. Widening before the addition keeps the sum from being formed
            // in 32 bits where size_t is larger.
            Reader br(data, b.offset, size_t(b.offset) + b.length);
            Body(o, br, types, b.offset);
        }
    } catch (const Bad& e) {
        // The text decoded before the failure is still handed over, so the listing shows how far
        // the data could be read.
        listing = o.str();
        error = e.what();
        return false;
    }
    listing = o.str();
    return true;
}

} // namespace vesk::script
