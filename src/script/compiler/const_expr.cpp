// Constant expressions (const sections, array bounds, attribute arguments) and attributes.
#include "script/compiler/compiler.h"

namespace vesk::script {

namespace {

// Left-associative chains make deep trees; both the parse and the tree are capped,
// the tree as high as a statement's expression may be (a flat chain of a few
// thousand operators is fine; the reader's own nesting is capped apart).
constexpr uint32_t kMaxTreeDepth = 4000;

// Base node of the expression tree that ConstReader builds first and Eval folds afterwards. Each
// node keeps the source position of its operand or operator, because folding runs once the lexer
// has moved past the whole expression. The virtual destructor is needed since nodes are owned and
// freed through ConstNode, a pointer to this base.
struct TConstOperation {
    virtual ~TConstOperation() = default;
    uint32_t FDeclPosition = 0, FDeclRow = 0, FDeclCol = 0;
    // Height of the subtree: 1 for a leaf, and one more than the taller child for an operator. For
    // 1 + 2 + 3 the root has 3. Binary checks it because Eval and the destructors recurse this
    // deep.
    uint32_t FDepth = 1;
    void SetPos(const TPSPascalParser& p) {
        FDeclPosition = p.CurrTokenPos();
        FDeclRow = p.Row();
        FDeclCol = p.Col();
    }
};
using ConstNode = std::unique_ptr<TConstOperation>;

struct TUnConstOperation : TConstOperation {
    TPSUnOperatorType FOpType = otNot;
    ConstNode FVal1;
};

// FVal1 is the left operand and FVal2 the right one, whatever their order here; subtraction and
// division depend on it.
struct TBinConstOperation : TConstOperation {
    TPSBinOperatorType FOpType = otAdd;
    ConstNode FVal2;
    ConstNode FVal1;
};

struct TConstData : TConstOperation {
    PIfRVariant FData;
};

// Recursive descent reader with one method per precedence level: Expression calls Simple, Simple
// calls Term, Term calls Factor. A null node or variant means failure and is passed straight up,
// so callers add no second message.
class ConstReader {
public:
    // Errors raised through Error become messages only when reading from the compiler's own
    // parser; with another lexer they show up just as a null result.
    ConstReader(TPSPascalCompiler& c, TPSPascalParser& p) : C(c), P(p), Report(&p == c.FParser.get()) {}

    // Comparisons bind loosest. The loop leaves the first token that is not one of its operators
    // as the current one, for the caller to judge.
    ConstNode Expression() {
        Guard g(*this);
        if (!g.ok) return nullptr;
        ConstNode left = Simple();
        while (left) {
            TPSBinOperatorType op;
            switch (P.CurrTokenID()) {
            case CSTI_Equal: op = otEqual; break;
            case CSTI_NotEqual: op = otNotEqual; break;
            case CSTI_Greater: op = otGreater; break;
            case CSTI_GreaterEqual: op = otGreaterEqual; break;
            case CSTI_Less: op = otLess; break;
            case CSTI_LessEqual: op = otLessEqual; break;
            default: return left;
            }
            left = Binary(std::move(left), op, &ConstReader::Simple);
        }
        return left;
    }

    PIfRVariant Eval(TConstOperation* n);

private:
    // Counts recursion in the compiler's FNestingDepth for as long as the object lives. The count
    // goes up even when the limit is exceeded, so the unconditional decrement in the destructor
    // keeps it balanced. For ((1)) it rises by three: the outer Expression and one for each
    // parenthesis.
    struct Guard {
        ConstReader& r;
        bool ok;
        explicit Guard(ConstReader& rd) : r(rd), ok(++rd.C.FNestingDepth <= TPSPascalCompiler::kMaxNesting) {
            if (!ok) r.Error(ecCustomError, "Expression nested too deeply");
        }
        ~Guard() { --r.C.FNestingDepth; }
    };

    void Error(TPSPascalCompilerErrorType e, const std::string& prm = "") {
        if (Report) C.MakeError("", e, prm);
    }

    // Takes the finished left operand and reads the right one with the next tighter level, which
    // makes chains left-associative: 10 - 3 - 2 becomes (10 - 3) - 2, which is 5. Loops handle
    // such chains without touching the nesting count, so the tree height needs its own limit.
    ConstNode Binary(ConstNode left, TPSBinOperatorType op, ConstNode (ConstReader::*next)()) {
        auto b = std::make_unique<TBinConstOperation>();
        b->SetPos(P); // the operator's place, so a folding error points at it
        b->FOpType = op;
        P.Next();
        ConstNode right = (this->*next)();
        if (!right) return nullptr;
        // Must be computed before left and right are moved into the node.
        b->FDepth = std::max(left->FDepth, right->FDepth) + 1;
        if (b->FDepth > kMaxTreeDepth) {
            Error(ecCustomError, "Expression nested too deeply");
            return nullptr;
        }
        b->FVal1 = std::move(left);
        b->FVal2 = std::move(right);
        return b;
    }

    // The operators or and xor share the level of plus and minus.
    ConstNode Simple() {
        ConstNode left = Term();
        while (left) {
            TPSBinOperatorType op;
            switch (P.CurrTokenID()) {
            case CSTI_Plus: op = otAdd; break;
            case CSTI_Minus: op = otSub; break;
            case CSTII_or: op = otOr; break;
            case CSTII_xor: op = otXor; break;
            default: return left;
            }
            left = Binary(std::move(left), op, &ConstReader::Term);
        }
        return left;
    }

    // The operators and, shl and shr bind as tightly as multiplication, so 1 + 2 shl 3 is 1 + (2
    // shl 3), which is 17.
    ConstNode Term() {
        ConstNode left = Factor();
        while (left) {
            TPSBinOperatorType op;
            switch (P.CurrTokenID()) {
            case CSTI_Multiply: op = otMul; break;
            case CSTI_Divide: op = otDiv; break;
            case CSTII_div: op = otIntDiv; break;
            case CSTII_mod: op = otMod; break;
            case CSTII_and: op = otAnd; break;
            case CSTII_shl: op = otShl; break;
            case CSTII_shr: op = otShr; break;
            default: return left;
            }
            left = Binary(std::move(left), op, &ConstReader::Factor);
        }
        return left;
    }

    // Needs its own Guard because a run such as not not not 1 recurses from Factor to Unary
    // without passing through Expression.
    ConstNode Unary(TPSUnOperatorType op, ConstNode (ConstReader::*next)()) {
        Guard g(*this);
        if (!g.ok) return nullptr;
        auto u = std::make_unique<TUnConstOperation>();
        u->SetPos(P);
        u->FOpType = op;
        P.Next();
        u->FVal1 = (this->*next)();
        if (!u->FVal1) return nullptr;
        u->FDepth = u->FVal1->FDepth + 1;
        return u;
    }

    ConstNode Data(PIfRVariant v, uint32_t pos, uint32_t row, uint32_t col) {
        auto d = std::make_unique<TConstData>();
        d->FDeclPosition = pos;
        d->FDeclRow = row;
        d->FDeclCol = col;
        d->FData = std::move(v);
        return d;
    }

    ConstNode Factor() {
        // Taken before any token is consumed, so the leaf points at the start of its operand.
        uint32_t pos = P.CurrTokenPos(), row = P.Row(), col = P.Col();
        switch (P.CurrTokenID()) {
        case CSTI_Identifier: {
            TPSConstant* c = C.FindConstant(P.GetToken());
            if (!c) {
                Error(ecUnknownIdentifier);
                return nullptr;
            }
            P.Next();
            // The leaf gets its own copy, so the declared constant stays independent of the tree.
            return Data(DuplicateVariant(*c->FValue), pos, row, col);
        }
        case CSTI_OpenRound: {
            P.Next();
            ConstNode n = Expression();
            if (!n) return nullptr;
            if (P.CurrTokenID() != CSTI_CloseRound) {
                Error(ecCloseRoundExpected);
                return nullptr;
            }
            P.Next();
            return n;
        }
        // Minus takes a whole Term while not takes a single Factor. So -5 and 3 is -(5 and 3),
        // which is -1, but not 1 and 3 is (not 1) and 3, which is 2.
        case CSTI_Minus: return Unary(otMinus, &ConstReader::Term);
        case CSTII_not: return Unary(otNot, &ConstReader::Factor);
        case CSTI_Integer:
        case CSTI_HexInt: {
            PIfRVariant v = C.ReadInteger(P.GetToken());
            if (!v) return nullptr;
            P.Next();
            return Data(std::move(v), pos, row, col);
        }
        case CSTI_Real: {
            PIfRVariant v = C.ReadReal(P.GetToken());
            P.Next();
            return Data(std::move(v), pos, row, col);
        }
        case CSTI_String:
        case CSTI_Char: {
            // ReadString gets the lexer itself instead of the token text, so there is no P.Next()
            // here as in the numeric cases.
            PIfRVariant v = C.ReadString(P);
            if (!v) return nullptr;
            return Data(std::move(v), pos, row, col);
        }
        default:
            Error(ecSyntaxError);
            return nullptr;
        }
    }

    TPSPascalCompiler& C;
    TPSPascalParser& P;
    bool Report;
};

// Folds the tree from the leaves up and returns a variant the caller owns, or null on failure.
// Both operands of a binary operator are evaluated, even for and and or.
PIfRVariant ConstReader::Eval(TConstOperation* n) {
    if (auto* d = dynamic_cast<TConstData*>(n)) {
        // A string leaf of exactly one character becomes a Char, whether it was a literal or a
        // named constant; empty and longer strings keep their type.
        if (BaseTypeOf(d->FData->FType) == btString && d->FData->tstring.size() == 1) {
            PIfRVariant v = NewVariant(C.FindBaseType(btChar));
            v->tchar = d->FData->tstring[0];
            return v;
        }
        return DuplicateVariant(*d->FData);
    }
    if (auto* b = dynamic_cast<TBinConstOperation*>(n)) {
        PIfRVariant l = Eval(b->FVal1.get());
        if (!l) return nullptr;
        PIfRVariant r = Eval(b->FVal2.get());
        if (!r) return nullptr;
        // The left variant carries the result, which is possible because Eval returned a fresh
        // copy. The operator's saved position goes along for messages.
        if (!C.PreCalc(false, *l, *r, b->FOpType, b->FDeclPosition, b->FDeclRow, b->FDeclCol)) return nullptr;
        return l;
    }
    // The cast relies on there being just three node kinds; a new kind needs its own branch above.
    auto* u = static_cast<TUnConstOperation*>(n);
    PIfRVariant v = Eval(u->FVal1.get());
    if (!v) return nullptr;
    TPSBaseType bt = BaseTypeOf(v->FType);
    bool ok = true;
    if (u->FOpType == otNot) {
        // Bitwise complement in the operand's own width. The casts undo integer promotion: for a
        // btU8 of 5, ~5 is -6 as an int and 250 once narrowed. Types without a case end in a type
        // mismatch.
        switch (bt) {
        case btU8: v->tu8 = uint8_t(~v->tu8); break;
        case btS8: v->tS8 = int8_t(~v->tS8); break;
        case btU16: v->tu16 = uint16_t(~v->tu16); break;
        case btS16: v->ts16 = int16_t(~v->ts16); break;
        case btU32: v->tu32 = ~v->tu32; break;
        case btS32: v->ts32 = ~v->ts32; break;
        case btS64: v->ts64 = ~v->ts64; break;
        default: ok = false;
        }
    } else if (u->FOpType == otMinus) {
        // Integers are negated in unsigned arithmetic, which wraps instead of overflowing: a btU8
        // of 1 gives 255, and a btS8 of -128 stays -128. The type never widens.
        switch (bt) {
        case btU8: v->tu8 = uint8_t(0u - v->tu8); break;
        case btS8: v->tS8 = int8_t(uint8_t(0u - uint8_t(v->tS8))); break;
        case btU16: v->tu16 = uint16_t(0u - v->tu16); break;
        case btS16: v->ts16 = int16_t(uint16_t(0u - uint16_t(v->ts16))); break;
        case btU32: v->tu32 = 0u - v->tu32; break;
        case btS32: v->ts32 = int32_t(0u - uint32_t(v->ts32)); break;
        case btS64: v->ts64 = int64_t(uint64_t(0) - uint64_t(v->ts64)); break;
        case btCurrency: v->tcurrency = int64_t(uint64_t(0) - uint64_t(v->tcurrency)); break;
        // Subtracting from 0 turns a zero into plain 0, where a unary minus would give negative
        // zero.
        case btSingle: v->tsingle = 0 - v->tsingle; break;
        case btDouble: v->tdouble = 0 - v->tdouble; break;
        case btExtended: v->textended = 0 - v->textended; break;
        default: ok = false;
        }
    } else ok = false;
    if (!ok) {
        Error(ecTypeMismatch);
        return nullptr;
    }
    return v;
}

} // namespace

// Parses the whole expression before folding any of it. Reading ends at the first token that
// cannot continue the expression, whichever stop token is passed, so the caller must check what
// follows. The parameter hides the member FParser, which may be a different lexer.
PIfRVariant TPSPascalCompiler::ReadConstant(TPSPascalParser& FParser, TPSPasToken) {
    ConstReader r(*this, FParser);
    ConstNode tree = r.Expression();
    if (!tree) return nullptr;
    return r.Eval(tree.get());
}

// Reads at most one attribute of the form [Name(value, ...)] from the compiler's own parser.
// Having no opening bracket counts as success and consumes nothing. On a later failure, the
// attribute already added to Dest stays there, partly filled.
bool TPSPascalCompiler::ReadAttributes(TPSAttributes& Dest) {
    TPSPascalParser& p = *FParser;
    if (p.CurrTokenID() != CSTI_OpenBlock) return true;
    p.Next();
    if (p.CurrTokenID() != CSTI_Identifier) {
        MakeError("", ecIdentifierExpected, "");
        return false;
    }
    TPSAttributeType* at = FindAttributeType(p.GetToken());
    if (!at) {
        MakeError("", ecUnknownIdentifier, "");
        return false;
    }
    p.Next();
    TPSAttribute* a = Dest.Add(at);
    size_t f = 0;
    // Hidden fields are not written in the source but still get a fresh value, so value positions
    // match field positions. With fields hidden, visible, hidden, the source gives one argument
    // and the attribute holds three values.
    auto addHidden = [&] {
        while (f < at->FieldCount() && at->GetField(f)->FHidden) {
            a->AddValue(NewVariant(at2ut(at->GetField(f)->FFieldType)));
            ++f;
        }
    };
    addHidden();
    // The parentheses are required even when no visible field is left to fill.
    if (p.CurrTokenID() != CSTI_OpenRound) {
        MakeError("", ecOpenRoundExpected, "");
        return false;
    }
    p.Next();
    while (f < at->FieldCount()) {
        PIfRVariant v = ReadConstant(p, CSTI_CloseRound);
        if (!v) return false;
        // The type is saved first because v is empty after the move.
        TPSType* vt = v->FType;
        a->AddValue(std::move(v));
        if (!IsCompatibleType(at->GetField(f)->FFieldType, vt, false)) {
            MakeError("", ecTypeMismatch, "");
            return false;
        }
        ++f;
        addHidden();
        // Trailing hidden fields were filled just above, so a field left here is a visible one and
        // needs a comma. A surplus argument fails at the closing parenthesis check.
        if (f < at->FieldCount()) {
            if (p.CurrTokenID() != CSTI_Comma) {
                MakeError("", ecCommaExpected, "");
                return false;
            }
            p.Next();
        }
    }
    if (p.CurrTokenID() != CSTI_CloseRound) {
        MakeError("", ecCloseRoundExpected, "");
        return false;
    }
    p.Next();
    if (p.CurrTokenID() != CSTI_CloseBlock) {
        MakeError("", ecCloseBlockExpected, "");
        return false;
    }
    p.Next();
    return true;
}

} // namespace vesk::script
