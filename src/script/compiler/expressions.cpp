// Expressions: the operator levels, factors, result types, constant folding
// and the writer that computes a tree into a destination.
#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "script/compiler/blocks.h"
#include "script/compiler/compiler.h"
#include "script/runtime/values/ps_container.h"

namespace vesk::script {

namespace ops = vesk::ps;

namespace {

// Counts one nesting level for as long as it lives. The destructor gives the level back on each
// way out, so the many early nullptr returns of the readers cannot leave FExpressionDepth too
// high.
struct DepthGuard {
    int& d;
    explicit DepthGuard(int& d) : d(d) { ++d; }
    ~DepthGuard() { --d; }
};

bool IsVariantBT(TPSBaseType b) { return b == btVariant || b == btNotificationVariant; }
// Splits narrow text from wide text for GetResultType: a sum of two narrow operands stays a
// btString, while one wide operand makes it a btUnicodeString.
bool Is8BitText(TPSBaseType b) { return b == btString || b == btPChar || b == btChar; }
bool IsText(TPSBaseType b)
{
    return Is8BitText(b) || b == btWideString || b == btWideChar || b == btUnicodeString;
}
// PChar is text for concatenation but is left out of text comparison. Two PChar operands still
// pass = and <> because their types are identical, but not < or >.
bool IsComparableText(TPSBaseType b) { return IsText(b) && b != btPChar; }
// Recognised by its upper-case name alone. GetResultType uses it to let an array of this type
// stand beside a set operand.
bool IsTVariantArray(TPSType* t) { return t && t->FName == "TVARIANTARRAY"; }

} // namespace

// Reads a whole expression, applies the selectors that follow it, then folds the constants of the
// finished tree. A null result means that some step failed, and the caller has no tree to use.
PPSValue TPSBlockCompiler::calc()
{
    PPSValue p = ReadExpression();
    if (!p)
        return nullptr;
    for (;;) {
        // Kept only for comparison: RunSelectorChain may put a new node in p, and an unchanged
        // pointer means that no selector was left to apply. The old node may be gone by then, so
        // it must not be dereferenced.
        TPSValue* before = p.get();
        RunSelectorChain(p, false);
        if (!p)
            return nullptr;
        if (p.get() == before)
            break;
    }
    if (!TryEvalConst(p))
        return nullptr;
    return p;
}

// The loosest level, the comparisons. The three tables set op only when they return true, and an
// operator's level is decided by which table holds it, so moving an entry changes precedence.
static bool ExprOperator(TPSPasToken t, TPSBinOperatorType& op)
{
    switch (t) {
    case CSTI_Equal: op = otEqual; return true;
    case CSTI_NotEqual: op = otNotEqual; return true;
    case CSTI_Greater: op = otGreater; return true;
    case CSTI_GreaterEqual: op = otGreaterEqual; return true;
    case CSTI_Less: op = otLess; return true;
    case CSTI_LessEqual: op = otLessEqual; return true;
    case CSTII_in: op = otIn; return true;
    case CSTII_Is: op = otIs; return true;
    default: return false;
    }
}

static bool SimpleOperator(TPSPasToken t, TPSBinOperatorType& op)
{
    switch (t) {
    case CSTI_Plus: op = otAdd; return true;
    case CSTI_Minus: op = otSub; return true;
    case CSTII_or: op = otOr; return true;
    case CSTII_xor: op = otXor; return true;
    default: return false;
    }
}

// The tightest binary level. The and operator sits here with * and above the comparisons, so a = b
// and c reads as a = (b and c) unless parentheses are written.
static bool TermOperator(TPSPasToken t, TPSBinOperatorType& op)
{
    switch (t) {
    case CSTI_Multiply: op = otMul; return true;
    case CSTI_Divide: op = otDiv; return true;
    case CSTII_div: op = otIntDiv; return true;
    case CSTII_mod: op = otMod; return true;
    case CSTII_and: op = otAnd; return true;
    case CSTII_shl: op = otShl; return true;
    case CSTII_shr: op = otShr; return true;
    case CSTII_As: op = otAs; return true;
    default: return false;
    }
}

// Asks whether that many further levels still fit under the limit without entering them. Reaching
// the limit exactly is allowed; one more reports the error here, so a caller only has to stop.
bool TPSBlockCompiler::ChainAllowed(int chain)
{
    if (FExpressionDepth + chain <= PSMaxExpressionDepth)
        return true;
    Error(ecCustomError, "Expression nested too deeply");
    return false;
}

// Limits the height of the tree, which FExpressionDepth does not see: a long chain such as a + b +
// c + d is read in a loop at one parser depth, yet each operator puts a node on top of the last.
// TryEvalConst, CheckOutreg and CallsReach recurse over that height, so an unlimited chain could
// exhaust the stack.
bool TPSBlockCompiler::SetTreeDepth(TPSValue& node, const TPSValue* a, const TPSValue* b)
{
    node.FTreeDepth = 1 + std::max(a ? a->FTreeDepth : 0, b ? b->FTreeDepth : 0);
    if (node.FTreeDepth <= PSMaxTreeDepth)
        return true;
    Error(ecCustomError, "Expression nested too deeply");
    return false;
}

// One binary node of an operator chain, at its operator's place in the source; a
// pair of operands the operator cannot combine is a type mismatch.
PPSValue TPSBlockCompiler::MakeBinOp(PPSValue left, PPSValue right, TPSBinOperatorType op, const TPSValue& at)
{
    auto b = std::make_unique<TPSBinValueOp>();
    b->CopyPos(at);
    b->FOperator = op;
    if (!SetTreeDepth(*b, left.get(), right.get()))
        return nullptr;
    // The type must be worked out while left and right still own the operands; after the two moves
    // below both pointers are null.
    b->FType = GetResultType(left.get(), right.get(), op);
    b->FVal1 = std::move(left);
    b->FVal2 = std::move(right);
    if (!b->FType) {
        Error(ecTypeMismatch);
        return nullptr;
    }
    return b;
}

// Recursion comes back here through parentheses and array constructors. This method and ReadFactor
// each take a level, so one pair of parentheses costs two: x alone reaches level 2 from zero, (x)
// reaches 4.
PPSValue TPSBlockCompiler::ReadExpression()
{
    DepthGuard g(FExpressionDepth);
    if (FExpressionDepth > PSMaxExpressionDepth) {
        Error(ecCustomError, "Expression nested too deeply");
        return nullptr;
    }
    PPSValue left = ReadSimpleExpression();
    TPSBinOperatorType op;
    while (left && ExprOperator(P().CurrTokenID(), op)) {
        // Remembers the operator's place before Next moves past it, since MakeBinOp runs only
        // after the right operand has been read.
        TPSValue at;
        at.SetParserPos(P());
        P().Next();
        PPSValue right = ReadSimpleExpression();
        if (!right)
            return nullptr;
        // The tree so far becomes the left operand, which makes equal operators group from the
        // left: a = b = c is (a = b) = c.
        left = MakeBinOp(std::move(left), std::move(right), op, at);
    }
    return left;
}

PPSValue TPSBlockCompiler::ReadSimpleExpression()
{
    PPSValue left = ReadTerm();
    TPSBinOperatorType op;
    // Looping, rather than recursing for the right side, keeps subtraction correct: 10 - 4 - 3
    // becomes (10 - 4) - 3, which is 3, and not 10 - (4 - 3), which is 9.
    while (left && SimpleOperator(P().CurrTokenID(), op)) {
        TPSValue at;
        at.SetParserPos(P());
        P().Next();
        PPSValue right = ReadTerm();
        if (!right)
            return nullptr;
        left = MakeBinOp(std::move(left), std::move(right), op, at);
    }
    return left;
}

PPSValue TPSBlockCompiler::ReadTerm()
{
    PPSValue left = ReadFactor();
    TPSBinOperatorType op;
    while (left && TermOperator(P().CurrTokenID(), op)) {
        TPSValue at;
        at.SetParserPos(P());
        P().Next();
        PPSValue right = ReadFactor();
        if (!right)
            return nullptr;
        if (op == otAs) {
            // A type name on the right of as arrives as a data node whose own type is btType and
            // whose ttype field holds the type it names.
            auto d = ValueAs<TPSValueData>(right.get());
            if (d && C.at2ut(d->FData->FType) && d->FData->FType->FBaseType == btType) {
                // Objects and interfaces are cast by the class bridge, which checks the class.
                TPSType* lt = C.GetTypeCopyLink(TypeOf(left.get()));
                // Copy links are followed on both sides, so an alias of a class or interface type
                // takes the same route as the type itself.
                TPSType* target = C.GetTypeCopyLink(d->FData->ttype);
                if (lt && target && (lt->FBaseType == btClass || lt->FBaseType == btInterface) &&
                    (target->FBaseType == btClass || target->FBaseType == btInterface)) {
                    left = MakeCastCall(std::move(left), target);
                    if (!left)
                        return nullptr;
                    continue;
                }
                // Other types get a plain cast node. TryEvalConst folds it when the operand is
                // constant; otherwise it stays in the tree and WriteCalculation hands it to
                // DoUnCalc.
                auto u = std::make_unique<TPSUnValueOp>();
                u->CopyPos(at);
                u->FOperator = otCast;
                u->FType = d->FData->ttype;
                if (!SetTreeDepth(*u, left.get()))
                    return nullptr;
                u->FVal1 = std::move(left);
                left = std::move(u);
                continue;
            }
        }
        // An as whose right side was not a type name also ends up here, and GetResultType then
        // finds no type for it, so it is reported as a mismatch.
        left = MakeBinOp(std::move(left), std::move(right), op, at);
    }
    return left;
}

// Reads the elements between [ and ]. They need not be constant, because TryEvalConst also
// succeeds on a tree that it cannot fold.
PPSValue TPSBlockCompiler::ReadArray()
{
    P().Next();
    auto arr = std::make_unique<TPSValueArray>();
    arr->SetParserPos(P());
    // An empty [] is a valid array with no items. This test is made only before the first element,
    // so in [1,] the ] after the comma reaches ReadFactor and is a syntax error.
    if (P().CurrTokenID() == CSTI_CloseBlock) {
        P().Next();
        return arr;
    }
    for (;;) {
        PPSValue el = ReadExpression();
        // Each element is folded here because TryEvalConst does not go into an array node, so the
        // later pass in calc would leave something like [1 + 2] unfolded.
        if (!el || !TryEvalConst(el))
            return nullptr;
        arr->Add(std::move(el));
        if (P().CurrTokenID() == CSTI_CloseBlock) {
            P().Next();
            return arr;
        }
        if (P().CurrTokenID() != CSTI_Comma) {
            Error(ecCloseBlockExpected);
            return nullptr;
        }
        P().Next();
    }
}

// Reads one operand: a literal, a name, a parenthesised expression, an array, or a prefix operator
// with its operand. It leaves the parser on the token after the operand, where ReadTerm looks for
// an operator.
PPSValue TPSBlockCompiler::ReadFactor()
{
    DepthGuard g(FExpressionDepth);
    if (FExpressionDepth > PSMaxExpressionDepth) {
        Error(ecCustomError, "Expression nested too deeply");
        return nullptr;
    }
    // The operand's type is judged before the ")" is read, so a wrong one is
    // reported at the ")" rather than at the token after it.
    auto readParenthesised = [&](const std::function<bool(TPSValue*)>& accept = {}) -> PPSValue {
        if (P().CurrTokenID() != CSTI_OpenRound) {
            Error(ecOpenRoundExpected);
            return nullptr;
        }
        P().Next();
        PPSValue v = ReadExpression();
        if (!v)
            return nullptr;
        if (accept && !accept(v.get())) {
            Error(ecTypeMismatch);
            return nullptr;
        }
        if (P().CurrTokenID() != CSTI_CloseRound) {
            Error(ecCloseRoundExpected);
            return nullptr;
        }
        P().Next();
        return v;
    };
    switch (P().CurrTokenID()) {
    case CSTI_Identifier: {
        const std::string& up = P().GetToken();
        if (up == "SUCC" || up == "PRED") {
            // Settled before Next is called, because up is bound to the text of the token that is
            // current now.
            bool succ = up == "SUCC";
            auto b = std::make_unique<TPSBinValueOp>();
            P().Next();
            PPSValue v = readParenthesised([&](TPSValue* x) {
                TPSType* t = TypeOf(x);
                return t && (IsIntType(t->FBaseType) || t->FBaseType == btEnum);
            });
            if (!v)
                return nullptr;
            b->SetParserPos(P());
            b->FOperator = succ ? otAdd : otSub;
            // Succ(x) becomes x + 1 and Pred(x) becomes x - 1, typed as x itself. The node is
            // built by hand because GetResultType has no rule for an enumeration plus an integer
            // and would refuse it.
            b->FType = TypeOf(v.get());
            if (!SetTreeDepth(*b, v.get()))
                return nullptr;
            b->FVal1 = std::move(v);
            b->FVal2 = NewConstNode(C.FindBaseType(btS32));
            static_cast<TPSValueData*>(b->FVal2.get())->FData->ts32 = 1;
            return b;
        }
        if (up == "ASSIGNED") {
            P().Next();
            if (P().CurrTokenID() != CSTI_OpenRound) {
                Error(ecOpenRoundExpected);
                return nullptr;
            }
            P().Next();
            // Reads a name with its selectors rather than an expression, so Assigned(a + b) stops
            // at the + with a missing ")".
            PPSValue v = GetIdentifier(0);
            if (!v)
                return nullptr;
            TPSType* t = TypeOf(v.get());
            if (!t || !(t->FBaseType == btClass || t->FBaseType == btInterface || t->FBaseType == btPChar ||
                        t->FBaseType == btString)) {
                Error(ecTypeMismatch);
                return nullptr;
            }
            if (P().CurrTokenID() != CSTI_CloseRound) {
                Error(ecCloseRoundExpected);
                return nullptr;
            }
            P().Next();
            // Assigned is compiled as an ordinary call to the routine registered under this name.
            // When the compiler has no such routine, the script sees Assigned as an unknown
            // identifier.
            int no = C.FindProc("!ASSIGNED");
            if (no < 0) {
                Error(ecUnknownIdentifier, "Assigned");
                return nullptr;
            }
            auto call = std::make_unique<TPSValueProcNo>();
            call->SetParserPos(P());
            call->FProcNo = static_cast<uint32_t>(no);
            call->FResultType = C.FDefaultBoolType;
            auto a = call->FParameters->Add();
            a->FValue = std::move(v);
            // The argument's own type serves as the expected type, so one routine can take each of
            // the four kinds accepted above.
            a->FExpectedType = t;
            a->FParamMode = pmIn;
            return call;
        }
        return GetIdentifier(0);
    }
    case CSTI_OpenRound:
        return readParenthesised();
    case CSTI_OpenBlock:
        return ReadArray();
    case CSTI_Plus:
        P().Next();
        // Unary plus builds no node; the term is returned as it was read.
        return ReadTerm();
    case CSTI_Minus:
    case CSTII_not: {
        // The node sits at its operator, where a failed fold of it is reported.
        const bool minus = P().CurrTokenID() == CSTI_Minus;
        auto u = std::make_unique<TPSUnValueOp>();
        u->SetParserPos(P());
        P().Next();
        // Minus takes a whole term and not takes a single factor, so -7 mod 3 is -(7 mod 3), which
        // is -1, while not a and b is (not a) and b.
        PPSValue v = minus ? ReadTerm() : ReadFactor();
        if (!v)
            return nullptr;
        u->FOperator = minus ? otMinus : otNot;
        // The result has the operand's type, and no check is made here that the operator suits it.
        // For a constant, TryEvalConst makes that check when it folds the node.
        u->FType = TypeOf(v.get());
        if (!SetTreeDepth(*u, v.get()))
            return nullptr;
        u->FVal1 = std::move(v);
        return u;
    }
    case CSTI_Integer:
    case CSTI_HexInt: {
        auto d = std::make_unique<TPSValueData>();
        d->SetParserPos(P());
        // The literal is converted while it is still the current token, so a failed conversion
        // returns with the parser standing on the number.
        d->FData = C.ReadInteger(P().GetToken());
        if (!d->FData)
            return nullptr;
        P().Next();
        return d;
    }
    case CSTI_Real: {
        auto d = std::make_unique<TPSValueData>();
        d->SetParserPos(P());
        d->FData = C.ReadReal(P().GetToken());
        if (!d->FData)
            return nullptr;
        P().Next();
        return d;
    }
    case CSTI_String:
    case CSTI_Char: {
        auto d = std::make_unique<TPSValueData>();
        d->SetParserPos(P());
        // ReadString works on the parser itself and not on the text of one token, so no Next
        // follows it as it does after a number.
        d->FData = C.ReadString();
        if (!d->FData)
            return nullptr;
        return d;
    }
    case CSTI_AddressOf: {
        P().Next();
        if (P().CurrTokenID() != CSTI_Identifier) {
            Error(ecIdentifierExpected);
            return nullptr;
        }
        int no = C.FindProc(P().GetToken());
        // Only a routine written in the script has an address to take. A host routine of that name
        // is reported as an unknown identifier, just like a missing one.
        if (no < 0 || !ProcAs<TPSInternalProcedure>(C.FProcs[no].get())) {
            Error(ecUnknownIdentifier, P().OriginalToken());
            return nullptr;
        }
        auto pp = std::make_unique<TPSValueProcPtr>();
        pp->SetParserPos(P());
        pp->FProcNo = static_cast<uint32_t>(no);
        P().Next();
        return pp;
    }
    case CSTII_Chr:
    case CSTII_Ord: {
        bool chr = P().CurrTokenID() == CSTII_Chr;
        P().Next();
        // Chr takes integers only; Ord also takes characters and enumerations. Both become a cast,
        // to btChar or btU32, so Ord('A') folds through CastConst to 65.
        PPSValue v = readParenthesised([&](TPSValue* x) {
            TPSType* t = TypeOf(x);
            TPSBaseType bt = t ? t->FBaseType : 0;
            return chr ? IsIntType(bt) : (bt == btChar || bt == btWideChar || bt == btEnum || IsIntType(bt));
        });
        if (!v)
            return nullptr;
        auto u = std::make_unique<TPSUnValueOp>();
        u->SetParserPos(P());
        u->FOperator = otCast;
        u->FType = C.FindBaseType(chr ? btChar : btU32);
        if (!SetTreeDepth(*u, v.get()))
            return nullptr;
        u->FVal1 = std::move(v);
        return u;
    }
    // Nil is a node of its own kind and carries no data. GetResultType accepts it only beside a
    // pointer-like type, whatever the operator.
    case CSTII_nil: {
        auto n = std::make_unique<TPSValueNil>();
        n->SetParserPos(P());
        P().Next();
        return n;
    }
    default:
        Error(ecSyntaxError);
        return nullptr;
    }
}

// Gives the type of the result, or null when the operator cannot combine the operands. The order
// of the tests matters: a variant is tried before numbers and text, so variant + integer is a
// variant. The operands are not changed, but constant Boolean operands can raise warnings.
TPSType* TPSBlockCompiler::GetResultType(TPSValue* lv, TPSValue* rv, TPSBinOperatorType op)
{
    TPSType* L = TypeOf(lv);
    TPSType* R = TypeOf(rv);
    // An operand without a type passes only when it is nil and the other side can hold nil. The
    // answer is then Boolean, as for a comparison.
    if (!L || !R) {
        auto nilOk = [](TPSType* t) {
            return t && (t->FBaseType == btPChar || t->FBaseType == btString || t->FBaseType == btClass ||
                         t->FBaseType == btInterface || t->FBaseType == btProcPtr);
        };
        if ((ValueAs<TPSValueNil>(lv) && nilOk(R)) || (ValueAs<TPSValueNil>(rv) && nilOk(L)))
            return C.FDefaultBoolType;
        return nullptr;
    }
    const TPSBaseType l = L->FBaseType, r = R->FBaseType;
    const bool lv_ = IsVariantBT(l), rv_ = IsVariantBT(r);
    const bool sameSet = l == btSet && L == R;
    switch (op) {
    case otAdd:
        if (lv_ && (rv_ || IsText(r) || IsIntRealType(r))) return L;
        if (rv_ && (lv_ || IsText(l) || IsIntRealType(l))) return R;
        if (sameSet) return L;
        // Two integers keep the left type, whatever their sizes: U8 + S32 is U8, S32 + U8 is S32.
        if (IsIntType(l) && IsIntType(r)) return L;
        // With one real operand the real type wins. With two, the left one does, so Single +
        // Double is Single.
        if (IsIntRealType(l) && IsIntRealType(r)) return IsRealType(l) ? L : R;
        if (l == btSet && IsTVariantArray(R)) return L;
        if (r == btSet && IsTVariantArray(L)) return R;
        if (Is8BitText(l) && Is8BitText(r)) return C.FindBaseType(btString);
        if (IsText(l) && IsText(r)) return C.FindBaseType(btUnicodeString);
        return nullptr;
    case otSub:
    case otMul:
    case otDiv:
    case otIntDiv:
        if (lv_ && (rv_ || IsIntRealType(r))) return L;
        // Sets support difference and intersection but no division, so these rules are skipped for
        // otDiv and otIntDiv.
        if (op == otSub || op == otMul) {
            if (sameSet) return L;
            if (l == btSet && IsTVariantArray(R)) return L;
            if (r == btSet && IsTVariantArray(L)) return R;
        }
        if (rv_ && (lv_ || IsIntRealType(l))) return R;
        // Division with / shares this rule, so two integer operands give an integer type and not a
        // real one.
        if (IsIntType(l) && IsIntType(r)) return L;
        if (IsIntRealType(l) && IsIntRealType(r)) return IsRealType(l) ? L : R;
        return nullptr;
    case otMod:
    case otShl:
    case otShr:
    case otAnd:
    case otOr:
    case otXor: {
        if (lv_ && (rv_ || IsIntType(r))) return L;
        if (rv_ && (lv_ || IsIntType(l))) return R;
        if (IsIntType(l) && IsIntType(r)) return L;
        // From here on only and, or and xor remain, in their Boolean form. The left side must be
        // Boolean and the right side of the same type or a variant.
        if (op == otMod || op == otShl || op == otShr) return nullptr;
        if (!C.IsBoolean(L) || !(R == L || rv_)) return nullptr;
        if (op != otXor) {
            auto ld = ValueAs<TPSValueData>(lv);
            auto rd = ValueAs<TPSValueData>(rv);
            // When both operands are constant, only the left one is judged, so an operator gives
            // at most one warning.
            TPSValueData* cd = ld ? ld : rd;
            if (cd) {
                // A Boolean constant may be held in either field, so both are looked at. In x and
                // False, val differs from isAnd and the result is always False; in x and True they
                // agree and the operand is superfluous. For or the two outcomes swap.
                bool val = cd->FData->tu8 != 0 || cd->FData->tu32 != 0;
                bool left = cd == ld;
                bool isAnd = op == otAnd;
                // a constant that decides the result, or one that changes nothing
                if (val != isAnd) {
                    auto* m = C.MakeWarning("", ewCalculationAlwaysEvaluatesTo, val ? "True" : "False");
                    // MakeWarning can return null, and then there is nothing to place. Otherwise
                    // the warning points at the constant and not at the operator.
                    if (m) m->SetCustomPos(cd->FPos, cd->FRow, cd->FCol);
                } else {
                    std::string txt = isAnd ? (left ? "\"True and\"" : "\"and True\"")
                                            : (left ? "\"False or\"" : "\"or False\"");
                    auto* m = C.MakeWarning("", ewIsNotNeeded, txt);
                    if (m) m->SetCustomPos(cd->FPos, cd->FRow, cd->FCol);
                }
            }
        }
        return L;
    }
    case otAs:
        // The right operand must be the type name itself, and the result has the type it names.
        if (r == btType) {
            auto d = ValueAs<TPSValueData>(rv);
            return d ? C.at2ut(d->FData->ttype) : nullptr;
        }
        return nullptr;
    case otGreaterEqual:
    case otLessEqual:
    case otGreater:
    case otLess:
        // Sets know only >= and <=, the containment tests; < and > on them are refused. A variant
        // on either side accepts any partner, through the last two terms.
        if ((lv_ && (rv_ || Is8BitText(r) || IsIntRealType(r))) ||
            (sameSet && (op == otGreaterEqual || op == otLessEqual)) ||
            (rv_ && (lv_ || Is8BitText(l) || IsIntRealType(l))) || (IsIntType(l) && IsIntType(r)) ||
            (IsIntRealType(l) && IsIntRealType(r)) || (IsComparableText(l) && IsComparableText(r)) || lv_ || rv_)
            return C.FDefaultBoolType;
        return nullptr;
    case otEqual:
    case otNotEqual:
        // Wider than the ordering test: it adds sets beside arrays, enumerations that are copies
        // of one another, any two class types, and any type compared with itself.
        if ((lv_ && (rv_ || Is8BitText(r) || IsIntRealType(r))) || sameSet ||
            (rv_ && (lv_ || Is8BitText(l) || IsIntRealType(l))) || (IsIntType(l) && IsIntType(r)) ||
            (IsIntRealType(l) && IsIntRealType(r)) || (IsComparableText(l) && IsComparableText(r)) ||
            (l == btSet && IsTVariantArray(R)) || (r == btSet && IsTVariantArray(L)) ||
            (l == btEnum && C.GetTypeCopyLink(L) == C.GetTypeCopyLink(R)) || (l == btClass && r == btClass) ||
            L == R || lv_ || rv_)
            return C.FDefaultBoolType;
        return nullptr;
    case otIs:
        return r == btType ? C.FDefaultBoolType : nullptr;
    case otIn:
        // An array accepts a left operand of any type. A set wants its own element type, a copy of
        // it, or an integer when its elements are integers.
        if (IsTVariantArray(R))
            return C.FDefaultBoolType;
        if (r == btSet) {
            TPSType* e = static_cast<TPSSetType*>(R)->FSetType;
            if (e == L || (e && C.GetTypeCopyLink(e) == C.GetTypeCopyLink(L)) ||
                (e && IsIntType(e->FBaseType) && IsIntType(l)))
                return C.FDefaultBoolType;
        }
        return nullptr;
    }
    return nullptr;
}

// Constant casts: integers and characters to integers, integers to Char.
static bool CastConst(const TIfRVariant& src, TIfRVariant& dst)
{
    // The caller sets the type of dst beforehand, and that type chooses the field written. The
    // value goes through 64 bits and is then cut to size, so 300 cast to btU8 gives 44 and -1 cast
    // to btU16 gives 65535.
    TPSBaseType sb = BaseTypeOf(src.FType), db = BaseTypeOf(dst.FType);
    bool ok = true;
    int64_t v;
    switch (sb) {
    case btU8: v = src.tu8; break;
    case btS8: v = src.tS8; break;
    case btU16: v = src.tu16; break;
    case btS16: v = src.ts16; break;
    case btU32: v = src.tu32; break;
    case btS32: v = src.ts32; break;
    case btS64: v = src.ts64; break;
    // Going through uint8_t keeps codes above 127 positive: the character with code 233 gives 233
    // even where char is signed, and not -23.
    case btChar: v = static_cast<uint8_t>(src.tchar); break;
    case btWideChar: v = src.twidechar; break;
    // No enumeration source: Ord(True) or Integer(Red) of a constant is refused at
    // compile time, as the constant-cast rules of the language have it (Ord of an
    // enumeration variable still computes at run time).
    default: return false;
    }
    (void)ok;
    switch (db) {
    case btU8: dst.tu8 = static_cast<uint8_t>(v); return true;
    case btS8: dst.tS8 = static_cast<int8_t>(v); return true;
    case btU16: dst.tu16 = static_cast<uint16_t>(v); return true;
    case btS16: dst.ts16 = static_cast<int16_t>(v); return true;
    case btU32: dst.tu32 = static_cast<uint32_t>(v); return true;
    case btS32: dst.ts32 = static_cast<int32_t>(v); return true;
    case btS64: dst.ts64 = v; return true;
    case btChar:
        // A wide character is refused whatever its code, even one that would fit in eight bits.
        // Integers are cut to their low byte instead.
        if (sb == btWideChar)
            return false;
        dst.tchar = static_cast<char>(v);
        return true;
    default: return false;
    }
}

// Folds from the leaves up and replaces p by a data node where it can. True means that no error
// occurred, not that p is constant: 2 * 3 + x becomes 6 + x, while x + 2 + 3 is (x + 2) + 3 and
// stays as it is.
bool TPSBlockCompiler::TryEvalConst(PPSValue& p)
{
    if (auto b = ValueAs<TPSBinValueOp>(p.get())) {
        if (!TryEvalConst(b->FVal1) || !TryEvalConst(b->FVal2))
            return false;
        auto l = ValueAs<TPSValueData>(b->FVal1.get());
        auto r = ValueAs<TPSValueData>(b->FVal2.get());
        if (l && r) {
            // PreCalc leaves its result in the left operand's variant, which is why that variant
            // is the one moved into the new node below.
            if (!C.PreCalc(true, *l->FData, *r->FData, b->FOperator, b->FPos, b->FRow, b->FCol))
                return false;
            auto d = std::make_unique<TPSValueData>(std::move(l->FData));
            // The position is copied before p is replaced, because that assignment destroys b
            // together with both of its operands.
            d->CopyPos(*b);
            p = std::move(d);
        }
        return true;
    }
    if (auto u = ValueAs<TPSUnValueOp>(p.get())) {
        if (!TryEvalConst(u->FVal1))
            return false;
        auto d = ValueAs<TPSValueData>(u->FVal1.get());
        if (!d)
            return true;
        // Not and minus change the operand's variant in place, so the constant keeps its type.
        // Only a cast makes a new variant.
        TIfRVariant& v = *d->FData;
        TPSBaseType bt = BaseTypeOf(v.FType);
        switch (u->FOperator) {
        case otNot:
            switch (bt) {
            // C++ widens small integers to int before ~ or unary minus, so the cast back is
            // needed: not 5 in a btU8 is 250.
            case btU8: v.tu8 = static_cast<uint8_t>(~v.tu8); break;
            case btS8: v.tS8 = static_cast<int8_t>(~v.tS8); break;
            case btU16: v.tu16 = static_cast<uint16_t>(~v.tu16); break;
            case btS16: v.ts16 = static_cast<int16_t>(~v.ts16); break;
            case btU32: v.tu32 = ~v.tu32; break;
            case btS32: v.ts32 = ~v.ts32; break;
            case btS64: v.ts64 = ~v.ts64; break;
            case btEnum:
                // Among enumerations only Boolean has a not; any other enumeration constant is a
                // mismatch.
                if (!C.IsBoolean(v.FType)) {
                    ErrorAt(ecTypeMismatch, u);
                    return false;
                }
                // Both fields are flipped and masked to the lowest bit, so True (1) becomes 0 and
                // False becomes 1, whichever field is read later.
                v.tu32 = (~v.tu32) & 1;
                v.tu8 = static_cast<uint8_t>((~v.tu8) & 1);
                break;
            default:
                ErrorAt(ecTypeMismatch, u);
                return false;
            }
            break;
        case otMinus:
            switch (bt) {
            case btU8: v.tu8 = static_cast<uint8_t>(-v.tu8); break;
            case btS8: v.tS8 = static_cast<int8_t>(-v.tS8); break;
            case btU16: v.tu16 = static_cast<uint16_t>(-v.tu16); break;
            case btS16: v.ts16 = static_cast<int16_t>(-v.ts16); break;
            case btU32: v.tu32 = 0u - v.tu32; break;
            // Negating through unsigned avoids signed overflow, which is undefined in C++. The
            // lowest value, -2147483648, wraps round to itself.
            case btS32: v.ts32 = static_cast<int32_t>(0u - static_cast<uint32_t>(v.ts32)); break;
            case btS64: v.ts64 = static_cast<int64_t>(0ull - static_cast<uint64_t>(v.ts64)); break;
            case btCurrency: v.tcurrency = static_cast<int64_t>(0ull - static_cast<uint64_t>(v.tcurrency)); break;
            case btSingle: v.tsingle = 0 - v.tsingle; break;
            case btDouble: v.tdouble = 0 - v.tdouble; break;
            case btExtended: v.textended = 0 - v.textended; break;
            default:
                ErrorAt(ecTypeMismatch, u);
                return false;
            }
            break;
        case otCast: {
            // Resolved through at2ut before the variant is created, because the base type found
            // there decides which conversion CastConst makes.
            PIfRVariant nv = NewVariant(C.at2ut(u->FType));
            if (!CastConst(v, *nv)) {
                ErrorAt(ecTypeMismatch, u);
                return false;
            }
            auto folded = std::make_unique<TPSValueData>(std::move(nv));
            folded->CopyPos(*u); // later messages about the constant point at the cast
            p = std::move(folded);
            return true;
        }
        }
        // The operand is detached and given the operator's position first; assigning to p destroys
        // u, and the operand would go with it if u still owned it.
        PPSValue keep = std::move(u->FVal1);
        keep->CopyPos(*u);
        p = std::move(keep);
        return true;
    }
    return true;
}

// Tells whether computing expr straight into dest would spoil a value that is still to be read.
// first marks the leftmost operand, where dest may appear: x := x + 1 gives false, but x := 1 + x
// gives true, since x would be overwritten by 1 before it is read.
bool TPSBlockCompiler::CheckOutreg(TPSValue* expr, TPSValue* dest, bool first)
{
    while (auto r = ValueAs<TPSValueReplace>(dest))
        dest = r->FNewValue;
    if (auto v = ValueAs<TPSValueVar>(expr)) {
        // A variable with selectors counts as a conflict without being compared with dest.
        if (v->GetRecCount() > 0)
            return true;
        return !first && SameReg(v, dest);
    }
    if (auto u = ValueAs<TPSUnValueOp>(expr))
        return CheckOutreg(u->FVal1.get(), dest, first);
    if (auto b = ValueAs<TPSBinValueOp>(expr))
        return CheckOutreg(b->FVal1.get(), dest, first) || CheckOutreg(b->FVal2.get(), dest, false);
    // Whatever is used inside a call counts as not leftmost, so dest as an argument is a conflict
    // even in the first operand.
    if (auto f = ValueAs<TPSValueCallField>(expr))
        return CheckOutreg(f->FCall.get(), dest, false);
    if (auto c = ValueAs<TPSValueProc>(expr)) {
        for (uint32_t i = 0; i < c->FParameters->Count(); ++i)
            if (CheckOutreg(c->FParameters->Item(i)->FValue.get(), dest, false))
                return true;
        return false;
    }
    return false;
}

// Whether a call may run script code the compiler cannot follow: a call through a
// procedural value, or a host routine handed a procedural value or an object (whose
// events are script methods). A host routine reaches script variables no other way but
// through its var arguments, and stores its result when it returns.
bool TPSBlockCompiler::CallRunsUnseenScript(const TPSValueProc& call)
{
    auto no = ValueAs<const TPSValueProcNo>(&call);
    // A call with no fixed routine number goes through a procedural value, and its target is not
    // known while compiling.
    if (!no || no->FProcNo >= C.FProcs.size())
        return true;
    // False here says only that the target is script code the compiler can follow. CallCanReach
    // must still ask RoutineReachesGlobal what that code touches.
    if (ProcAs<TPSInternalProcedure>(C.FProcs[no->FProcNo].get()))
        return false;
    for (uint32_t i = 0; i < call.FParameters->Count(); ++i) {
        auto a = call.FParameters->Item(i);
        // The declared and the actual type are both tested, since either can show an object or a
        // procedural value. Variants count too, as they may carry one.
        for (TPSType* t : {a->FExpectedType, TypeOf(a->FValue.get())})
            if (t && (t->FBaseType == btProcPtr || t->FBaseType == btClass || t->FBaseType == btInterface ||
                      IsVariantBT(t->FBaseType)))
                return true;
    }
    return false;
}

// Whether the script routine procNo, or one it calls, may name the global at address,
// or runs code the compiler cannot see (see CallRunsUnseenScript; a body not yet
// compiled: its own caller's recursion, a forward declaration).
static bool RoutineReachesGlobal(const TPSPascalCompiler& C, uint32_t procNo, uint32_t address)
{
    // A work list instead of recursion, with each routine queued once, so routines that call each
    // other do not loop and a long call chain uses no stack.
    std::unordered_set<uint32_t> seen{procNo};
    std::vector<uint32_t> todo{procNo};
    while (!todo.empty()) {
        const uint32_t n = todo.back();
        todo.pop_back();
        auto ip = n < C.FProcs.size() ? ProcAs<TPSInternalProcedure>(C.FProcs[n].get()) : nullptr;
        // Anything that is not a finished script body counts as reaching the global. A wrong true
        // costs only a temporary, while a wrong false would let a routine see a half-written
        // variable.
        if (!ip || !ip->FBodyDone || ip->FCallsOther || ip->FNamedGlobals.count(address))
            return true;
        for (uint32_t c : ip->FCalledProcs)
            if (seen.insert(c).second)
                todo.push_back(c);
    }
    return false;
}

// Whether v is a variable of the frame (a parameter, the result, a local or temporary):
// then its declared type, and whether its cell is a reference to a cell elsewhere (a var
// or out parameter, a reference cell).
bool TPSBlockCompiler::FrameVariable(const TPSValue* v, TPSType*& type, bool& reference)
{
    while (auto r = ValueAs<const TPSValueReplace>(v))
        v = r->FNewValue;
    reference = false;
    if (auto l = ValueAs<const TPSValueLocalVar>(v)) {
        auto& vars = Proc()->FProcVars;
        if (l->FLocalVarNo < 0 || static_cast<size_t>(l->FLocalVarNo) >= vars.size())
            return false;
        type = vars[l->FLocalVarNo]->FType;
        reference = vars[l->FLocalVarNo]->FReference;
        return true;
    }
    auto p = ValueAs<const TPSValueParamVar>(v);
    if (!p)
        return false;
    TPSParametersDecl* decl = Proc()->FDecl.get();
    int32_t n = p->FParamNo;
    // In a function, number 0 is the result and the declared parameters start at 1. The decrement
    // happens only when there is a result: number 1 then becomes GetParam(0), while in a procedure
    // number 0 is already GetParam(0).
    if (decl->FResult && n-- == 0) {
        type = decl->FResult;
        return true;
    }
    TPSParameterDecl* prm = n >= 0 ? decl->GetParam(static_cast<size_t>(n)) : nullptr;
    if (!prm)
        return false;
    type = prm->FType;
    reference = prm->FMode != pmIn;
    return true;
}

// Whether the routine called may read or write dest while it runs. Out of its reach: the
// frame's own cells (declared locals, temporaries, value parameters, the result, which is
// the caller's own cell or temporary, and the fields and static-array elements inside
// them), and a script's global (or its fields and static-array elements) that no script
// routine it runs names; unless a var argument names dest or is itself a reference (which
// may name anything). A var parameter, what a reference cell names and a dynamic array's
// element (its storage may be shared) are within reach.
bool TPSBlockCompiler::CallCanReach(const TPSValueProc& call, TPSValue* dest)
{
    while (auto r = ValueAs<TPSValueReplace>(dest))
        dest = r->FNewValue;
    TPSType* t = nullptr;
    bool reference = false;
    for (uint32_t i = 0; i < call.FParameters->Count(); ++i) {
        auto a = call.FParameters->Item(i);
        TPSType* argType = nullptr;
        bool argReference = false;
        // Only arguments that are not passed by value matter here. One that is itself a reference
        // counts even when its name differs from dest, because both may stand for the same cell.
        if (a->FParamMode != pmIn && (SameVariable(a->FValue.get(), dest) ||
                                      (FrameVariable(a->FValue.get(), argType, argReference) && argReference)))
            return true;
    }
    if (auto g = ValueAs<TPSValueGlobalVar>(dest)) {
        // A variable the host registered is the host's too: any routine may reach it.
        if (g->FAddress >= C.FVars.size() || !C.FVars[g->FAddress]->FExportName.empty() || CallRunsUnseenScript(call))
            return true;
        // The cast is valid because CallRunsUnseenScript has just returned false, which it does
        // only for a numbered call whose number lies within FProcs.
        auto no = static_cast<const TPSValueProcNo*>(&call);
        if (ProcAs<TPSInternalProcedure>(C.FProcs[no->FProcNo].get()) && RoutineReachesGlobal(C, no->FProcNo, g->FAddress))
            return true;
        t = C.FVars[g->FAddress]->FType;
    } else if (!FrameVariable(dest, t, reference) || reference) {
        return true;
    }
    auto v = static_cast<TPSValueVar*>(dest);
    // Follows the selectors with the type each one is applied to. Records and static arrays hold
    // their parts inside the variable; for r.list[2] with a dynamic list, the second step meets a
    // type that does not, and the answer is true.
    for (uint32_t i = 0; i < v->GetRecCount(); ++i) {
        t = C.at2ut(t);
        if (!t || (t->FBaseType != btRecord && t->FBaseType != btStaticArray))
            return true;
        t = v->GetRecItem(i)->FType;
    }
    return false;
}

// Whether a routine the tree calls (in an operand, an argument, an index or an array
// constructor) may reach dest.
bool TPSBlockCompiler::CallsReach(const TPSValue* v, TPSValue* dest)
{
    if (auto f = ValueAs<const TPSValueCallField>(v))
        return CallsReach(f->FCall.get(), dest);
    if (auto c = ValueAs<const TPSValueProc>(v)) {
        if (CallCanReach(*c, dest))
            return true;
        for (uint32_t i = 0; i < c->FParameters->Count(); ++i)
            if (CallsReach(c->FParameters->Item(i)->FValue.get(), dest))
                return true;
        return false;
    }
    if (auto u = ValueAs<const TPSUnValueOp>(v))
        return CallsReach(u->FVal1.get(), dest);
    if (auto b = ValueAs<const TPSBinValueOp>(v))
        return CallsReach(b->FVal1.get(), dest) || CallsReach(b->FVal2.get(), dest);
    if (auto a = ValueAs<const TPSValueArray>(v))
        return std::any_of(a->FItems.begin(), a->FItems.end(),
                           [&](const PPSValue& i) { return CallsReach(i.get(), dest); });
    // A variable can contain calls in its indexes, as in a[f(1)]. Selectors of other kinds hold no
    // expression and are passed over.
    if (auto var = ValueAs<const TPSValueVar>(v))
        for (uint32_t i = 0; i < var->GetRecCount(); ++i)
            if (auto sv = SubAs<const TPSSubValue>(var->GetRecItem(i)); sv && CallsReach(sv->FSubNo.get(), dest))
                return true;
    return false;
}

// Emits the code that puts value into dest, choosing between computing in place and going through
// a temporary. It returns false when a step fails; a type mismatch is caught before any code is
// written.
bool TPSBlockCompiler::WriteCalculation(PPSValue& value, PPSValue& dest, bool clean)
{
    if (!CheckCompatType(dest.get(), value.get())) {
        ErrorAt(ecTypeMismatch, value.get()); // at the value, or the parser when it has no place
        return false;
    }
    // Assigning a variable to itself needs no code.
    if (SameReg(value.get(), dest.get()))
        return true;
    // A call is handed dest directly and does not go through the preparation and release used
    // below.
    if (auto call = ValueAs<TPSValueProc>(value.get()))
        return _ProcessFunction(call, &dest);
    // Prepares dest and may replace the node it holds. From here on each path must reach the
    // AfterWriteOutRec(dest) at the end, which is why failures are kept in ok and not returned at
    // once.
    if (!PreWriteOutRec(dest, nullptr))
        return false;
    bool ok;
    auto bin = ValueAs<TPSBinValueOp>(value.get());
    auto un = ValueAs<TPSUnValueOp>(value.get());
    // An operation writes its left operand into dest before it computes the right one: a
    // routine called there that can reach dest would find it half-built, so the whole
    // value is computed into a temporary and then stored.
    const bool writesBeforeCall = bin && bin->FOperator < otGreaterEqual && !SameReg(dest.get(), bin->FVal1.get()) &&
                                  CallsReach(bin->FVal2.get(), dest.get());
    if (un) {
        ok = DoUnCalc(un, dest, clean);
    } else if (bin && (clean || !CheckOutreg(value.get(), dest.get(), true)) && !writesBeforeCall) {
        // The direct way: nothing in the value still needs the old dest, as in x := a + b. With
        // clean set that test is skipped, so the caller must know that the value does not read
        // dest.
        ok = DoBinCalc(bin, dest, true);
    } else if (!bin || writesBeforeCall || CheckOutreg(bin->FVal2.get(), dest.get(), false)) {
        // Reached by plain values and by operations whose right side needs the old dest, as in x
        // := 1 + x. The value is made ready first, in a temporary where it has to be computed, and
        // a single assignment then stores it.
        ok = PreWriteOutRec(value, TypeOf(dest.get()));
        if (ok) {
            BlockWriteByte(ops::opAssign);
            // The operands follow the opcode in this order, destination and then source. If the
            // first cannot be written, the second is not tried.
            ok = WriteOutRec(dest.get(), false) && WriteOutRec(value.get(), true);
            if (!ok)
                Error(ecInternalError, "00003");
            AfterWriteOutRec(value);
        }
    } else {
        // Here the conflict lies only in the left operand, as in x := (1 + x) + 2, so the right
        // one can still be applied to dest. DoBinCalc is called without the flag that the direct
        // way passes.
        ok = DoBinCalc(bin, dest);
    }
    AfterWriteOutRec(dest);
    return ok;
}

} // namespace vesk::script
