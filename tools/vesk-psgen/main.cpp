// vesk-psgen: writes a random, well-typed script program for a seed, for differential runs
// of the plain interpreter against the translated form (scripts/script-diff.sh).
// Usage: vesk-psgen SEED [OUT.pas]
//
// The programs use what authors write: every numeric class mixed in one expression, every
// arithmetic, shift, logical and comparison operator, texts and their concatenation, records
// holding texts, static and dynamic arrays, for/while/repeat loops with break and continue,
// routines with value, const and var parameters and results, case statements, try/except
// and try/finally with raise and exit. Every program ends: loops are counted, a routine
// calls only routines declared before it, and the work a call may cost is budgeted. Each
// routine runs several times, so that its body is translated while the program runs, and
// the program prints its state as it goes and at the end. Run-time errors (a division by
// zero, an index out of range) may happen: both paths must meet them at the same place.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// splitmix64: the same program for a seed on every machine and library.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t Next()
    {
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
    int Range(int lo, int hi) { return lo + Below(hi - lo + 1); }
    bool Chance(int percent) { return Below(100) < percent; }
    template <class T> const T& Pick(const std::vector<T>& v) { return v[static_cast<std::size_t>(Below(static_cast<int>(v.size())))]; }

private:
    std::uint64_t s_;
};

enum class K { U8, S8, U16, S16, S32, U32, S64, F32, F64, F80, Cur, Bool, Str, Rec };

const char* TypeName(K k)
{
    switch (k) {
    case K::U8: return "Byte";
    case K::S8: return "ShortInt";
    case K::U16: return "Word";
    case K::S16: return "SmallInt";
    case K::S32: return "Integer";
    case K::U32: return "Cardinal";
    case K::S64: return "Int64";
    case K::F32: return "Single";
    case K::F64: return "Double";
    case K::F80: return "Extended";
    case K::Cur: return "Currency";
    case K::Bool: return "Boolean";
    case K::Str: return "String";
    case K::Rec: return "TRec";
    }
    return "";
}

bool IsInt(K k) { return k <= K::S64; }
bool IsFloat(K k) { return k >= K::F32 && k <= K::Cur; }

const std::vector<K> kInts = {K::U8, K::S8, K::U16, K::S16, K::S32, K::U32, K::S64};
const std::vector<K> kFloats = {K::F32, K::F64, K::F80, K::Cur};
const std::vector<K> kScalars = {K::U8, K::S8, K::U16, K::S16, K::S32, K::U32, K::S64, K::F32,
                                 K::F64, K::F80, K::Cur, K::Bool, K::Str};

// The record every program declares: one field of several classes, a text among them.
struct Field {
    const char* name;
    K kind;
};
const std::vector<Field> kFields = {{"fi", K::S32}, {"fb", K::U8}, {"fd", K::F64}, {"fs", K::Str},
                                    {"fc", K::Cur}, {"fq", K::S64}, {"ft", K::Str}};

// A variable in scope. Loop counters are read, never written by generated statements.
struct Var {
    std::string name;
    K kind;
    bool writable = true;
};

// An array: static ones [0..7], dynamic ones set to 8 elements at the start.
struct Arr {
    std::string name;
    K elem;
};

enum class Mode { Value, Var, Const };

struct Routine {
    std::string name;
    std::vector<Var> params;
    std::vector<Mode> modes;
    K result = K::Bool;      // Bool: see isFunction
    bool isFunction = false;
    long cost = 1;           // rough count of statements one call runs
};

class Gen {
public:
    explicit Gen(std::uint64_t seed) : r_(seed) {}
    std::string Program();

private:
    Rng r_;
    std::ostringstream o_;
    std::vector<Var> globals_;
    std::vector<Arr> arrays_;
    std::vector<std::string> records_; // record variables (globals)
    std::vector<Routine> routines_;
    // Inside the routine being written:
    std::vector<Var> locals_;
    const Routine* cur_ = nullptr;
    int loopDepth_ = 0;   // loops around the statement being written
    long mult_ = 1;       // how many times it may run per call
    long cost_ = 0;       // the routine's cost so far
    int indent_ = 1;
    int inFinally_ = 0;
    int label_ = 0;
    int exprDepth_ = 0;

    std::string Pad() const { return std::string(static_cast<std::size_t>(indent_) * 2, ' '); }
    void Line(const std::string& s) { o_ << Pad() << s << '\n'; }

    std::vector<Var> Scope() const
    {
        std::vector<Var> v = globals_;
        v.insert(v.end(), locals_.begin(), locals_.end());
        return v;
    }
    std::string Literal(K k);
    std::string Index(int bound);
    std::string Place(K k, bool write);
    std::string Leaf(K k);
    std::string Int(int depth);
    std::string Float(int depth);
    std::string Bool(int depth);
    std::string Str(int depth);
    std::string Expr(K k, int depth);
    std::string Call(bool function, bool (*fits)(K), K* kind);

    void Statements(int n, int depth);
    void Statement(int depth);
    void Assign();
    void If(int depth);
    void For(int depth);
    void While(int depth);
    void Repeat(int depth);
    void Case(int depth);
    void Try(int depth);
    void Print();
    void LoopJump();
    void LoopBody(int most, int depth);
    void Block(int n, int depth, bool last = true);

    void DeclareGlobals();
    void WriteRoutine(int index);
    void WriteDump();
    void WriteMain();
};

std::string Gen::Literal(K k)
{
    switch (k) {
    case K::U8: return std::to_string(r_.Pick<int>({0, 1, 7, 127, 128, 200, 255}));
    case K::S8: return std::to_string(r_.Pick<int>({0, 1, -1, 5, -100, 127, -128}));
    case K::U16: return std::to_string(r_.Pick<int>({0, 3, 255, 256, 40000, 65535}));
    case K::S16: return std::to_string(r_.Pick<int>({0, -2, 300, -32768, 32767, 1000}));
    case K::U32: return r_.Pick<std::string>({"0", "9", "65536", "4000000000", "4294967295", "2147483648"});
    case K::S64: return r_.Pick<std::string>({"0", "-7", "4294967296", "1099511627776", "9223372036854775807",
                                              "-9223372036854775807", "123456789012"});
    case K::F32:
    case K::F64:
    case K::F80: return r_.Pick<std::string>({"0.5", "1.25", "-3.75", "100.0", "0.001", "1e10", "-2.5e-3", "7.0"});
    case K::Cur: return r_.Pick<std::string>({"0.5", "12.3456", "-7.25", "1000.0", "3.0"});
    case K::Bool: return r_.Chance(50) ? "True" : "False";
    case K::Str: return r_.Pick<std::string>({"''", "'a'", "'xyz'", "'Hello'", "' '", "'12'", "'-5'", "'ab cd'"});
    default: return std::to_string(r_.Range(-1000, 1000));
    }
}

// Loop counters: one Integer per loop depth in each routine, never written but by the loop.
std::string Counter(int depth) { return "k" + std::to_string(depth); }

// An index into a [0..bound-1] array: mostly kept in range, now and then not. In a loop,
// at times the innermost counter as it is (an Integer variable, 0 to 6: at times past the
// end of a shorter array).
std::string Gen::Index(int bound)
{
    if (loopDepth_ > 0 && r_.Chance(bound > 7 ? 25 : 4))
        return Counter(loopDepth_ - 1);
    if (r_.Chance(2))
        return "(" + Int(1) + ")";
    if (r_.Chance(40))
        return std::to_string(r_.Below(bound));
    return "((" + Int(1) + ") and " + std::to_string(bound - 1) + ")";
}

// A variable, a field of a record or an element of an array holding a K (empty if none).
std::string Gen::Place(K k, bool write)
{
    std::vector<std::string> names;
    for (const Var& v : Scope())
        if (v.kind == k && (v.writable || !write))
            names.push_back(v.name);
    int choice = r_.Below(10);
    if (choice == 0 && !records_.empty()) {
        std::vector<const Field*> fs;
        for (const Field& f : kFields)
            if (f.kind == k)
                fs.push_back(&f);
        if (!fs.empty()) {
            const Field* f = fs[static_cast<std::size_t>(r_.Below(static_cast<int>(fs.size())))];
            if (r_.Chance(50))
                return "recs[" + Index(4) + "]." + f->name;
            return r_.Pick(records_) + "." + f->name;
        }
    }
    if (choice <= 2) {
        std::vector<const Arr*> as;
        for (const Arr& a : arrays_)
            if (a.elem == k)
                as.push_back(&a);
        if (!as.empty())
            return as[static_cast<std::size_t>(r_.Below(static_cast<int>(as.size())))]->name + "[" + Index(8) + "]";
    }
    if (names.empty())
        return "";
    return r_.Pick(names);
}

std::string Gen::Leaf(K k)
{
    if (r_.Chance(25))
        return Literal(k);
    std::string p = Place(k, false);
    return p.empty() ? Literal(k) : p;
}

std::string Gen::Int(int depth)
{
    K k = r_.Pick(kInts);
    if (depth <= 0 || r_.Chance(25))
        return Leaf(k);
    switch (r_.Below(16)) {
    case 0: return "-(" + Leaf(k) + ")";
    case 1: return r_.Chance(30) ? "(not " + Int(depth - 1) + ")" : Leaf(k);
    case 2: {
        // Length of a place, or now and then of a literal (one of one character is a Char).
        std::string p = r_.Chance(20) ? Literal(K::Str) : Place(K::Str, false);
        return "Length(" + (p.empty() ? "g_String" : p) + ")";
    }
    case 3: return "Trunc(" + Float(depth - 1) + ")";
    case 4: return "Round(" + Float(depth - 1) + ")";
    case 5:
    case 6: {
        // Divisors mostly kept from zero; now and then a variable that may be zero (a
        // constant zero would stop the compile).
        const char* op = r_.Chance(50) ? " div " : " mod ";
        std::string d = r_.Chance(5) ? Place(k, false) : "";
        if (d.empty())
            d = "(" + Int(depth - 1) + " or " + std::to_string(r_.Range(1, 9)) + ")";
        return "(" + Int(depth - 1) + op + d + ")";
    }
    case 7: {
        const char* op = r_.Chance(50) ? " shl " : " shr ";
        std::string n = r_.Chance(50) ? std::to_string(r_.Pick<int>({0, 1, 3, 7, 8, 15, 31, 32, 33, 63}))
                                      : "(" + Int(depth - 1) + " and 63)";
        return "(" + Int(depth - 1) + op + n + ")";
    }
    case 8: {
        std::string c = exprDepth_ > 0 ? "" : Call(true, IsInt, nullptr);
        return c.empty() ? Leaf(k) : c;
    }
    case 9: return "Length(g_String)";
    default: {
        static const std::vector<std::string> ops = {" + ", " - ", " * ", " and ", " or ", " xor "};
        return "(" + Int(depth - 1) + r_.Pick(ops) + Int(depth - 1) + ")";
    }
    }
}

std::string Gen::Float(int depth)
{
    K k = r_.Pick(kFloats);
    if (depth <= 0 || r_.Chance(25))
        return Leaf(k);
    switch (r_.Below(10)) {
    case 0: return "-(" + Leaf(k) + ")";
    case 1: return "Sqrt(Abs(" + Float(depth - 1) + "))";
    case 2: return "Abs(" + Float(depth - 1) + ")";
    case 3: return "Int(" + Float(depth - 1) + ")";
    case 4: return "(" + Leaf(k) + " * " + Int(depth - 1) + ")";
    case 5: {
        // As with div: now and then a divisor that may be zero, a variable's.
        std::string d = r_.Chance(10) ? Place(k, false) : "";
        if (d.empty())
            d = "(Abs(" + Float(depth - 1) + ") + 0.5)";
        return "(" + Float(depth - 1) + " / " + d + ")";
    }
    default: {
        static const std::vector<std::string> ops = {" + ", " - ", " * "};
        // Mixed: a float with an integer of any class on either side.
        std::string a = Float(depth - 1), b = r_.Chance(30) ? Int(depth - 1) : Float(depth - 1);
        if (r_.Chance(50))
            std::swap(a, b);
        return "(" + a + r_.Pick(ops) + b + ")";
    }
    }
}

std::string Gen::Bool(int depth)
{
    if (depth <= 0 || r_.Chance(15))
        return Leaf(K::Bool);
    static const std::vector<std::string> cmps = {" = ", " <> ", " < ", " > ", " <= ", " >= "};
    switch (r_.Below(9)) {
    case 0: return "(not " + Bool(depth - 1) + ")";
    case 1: {
        static const std::vector<std::string> ops = {" and ", " or ", " xor "};
        return "(" + Bool(depth - 1) + r_.Pick(ops) + Bool(depth - 1) + ")";
    }
    case 2: return "(" + Str(depth - 1) + r_.Pick(cmps) + Str(depth - 1) + ")";
    case 3:
    case 4: return "(" + Float(depth - 1) + r_.Pick(cmps) + (r_.Chance(50) ? Int(depth - 1) : Float(depth - 1)) + ")";
    case 5: return "(" + Bool(depth - 1) + (r_.Chance(50) ? " = " : " <> ") + Bool(depth - 1) + ")";
    case 6: return "((" + Int(depth - 1) + " and 1) = 1)";
    default: return "(" + Int(depth - 1) + r_.Pick(cmps) + Int(depth - 1) + ")";
    }
}

std::string Gen::Str(int depth)
{
    if (depth <= 0 || r_.Chance(25))
        return Leaf(K::Str);
    switch (r_.Below(8)) {
    case 0: return "IntToStr(" + Int(depth - 1) + ")";
    case 1: return "Copy(" + Str(depth - 1) + ", " + Int(0) + " and 7, " + std::to_string(r_.Range(0, 6)) + ")";
    case 2: return "FloatToStr(" + Float(depth - 1) + ")";
    case 3: {
        std::string s = Leaf(K::Str);
        return "Copy(" + s + ", 1, 3)";
    }
    default: return "(" + Str(depth - 1) + " + " + Str(depth - 1) + ")";
    }
}

std::string Gen::Expr(K k, int depth)
{
    if (IsInt(k))
        return Int(depth);
    if (IsFloat(k))
        return r_.Chance(25) ? Int(depth) : Float(depth);
    if (k == K::Bool)
        return Bool(depth);
    return Str(depth);
}

bool AnyKind(K) { return true; }

// A call of an earlier routine whose cost fits the budget and whose result fits; kind gets
// a function's result.
std::string Gen::Call(bool function, bool (*fits)(K), K* kind)
{
    int self = -1;
    for (std::size_t i = 0; i < routines_.size(); ++i)
        if (&routines_[i] == cur_)
            self = static_cast<int>(i);
    const int limit = cur_ ? self : static_cast<int>(routines_.size());
    std::vector<int> fit;
    for (int i = 0; i < limit; ++i) {
        const Routine& rt = routines_[static_cast<std::size_t>(i)];
        if (rt.isFunction == function && (!function || fits(rt.result)) && mult_ * rt.cost <= 4000 && cost_ + mult_ * rt.cost <= 20000)
            fit.push_back(i);
    }
    if (fit.empty())
        return "";
    const Routine& rt = routines_[static_cast<std::size_t>(r_.Pick(fit))];
    cost_ += mult_ * rt.cost;
    ++exprDepth_;
    std::string s = rt.name + "(";
    for (std::size_t i = 0; i < rt.params.size(); ++i) {
        if (i)
            s += ", ";
        const Var& p = rt.params[i];
        if (rt.modes[i] == Mode::Var) {
            const std::string place = p.kind == K::Rec ? r_.Pick(records_) : Place(p.kind, true);
            s += place.empty() ? "g_" + std::string(TypeName(p.kind)) : place;
        } else if (p.kind == K::Rec) {
            s += r_.Chance(50) ? r_.Pick(records_) : "recs[" + Index(4) + "]";
        } else {
            s += Expr(p.kind, 2);
        }
    }
    --exprDepth_;
    if (kind)
        *kind = rt.result;
    return s + ")";
}

void Gen::Assign()
{
    if (r_.Chance(6)) {
        // A whole record into an element, out of one, or from one element to another.
        const bool toElement = r_.Chance(50);
        const std::string to = toElement ? "recs[" + Index(4) + "]" : r_.Pick(records_);
        const std::string from = !toElement || r_.Chance(50) ? "recs[" + Index(4) + "]" : r_.Pick(records_);
        Line(to + " := " + from + ";");
        return;
    }
    K k = r_.Pick(kScalars);
    std::string p = Place(k, true);
    if (p.empty())
        return;
    std::string e = Expr(k, r_.Range(1, 4));
    if (k == K::Str)
        e = "Copy(" + e + ", 1, 40)"; // texts stay short however often the loop runs
    if (IsInt(k) && r_.Chance(8) && p.find_first_of(".[") == std::string::npos) {
        Line((r_.Chance(50) ? "Inc(" : "Dec(") + p + ")" + ";");
        return;
    }
    Line(p + " := " + e + ";");
}

void Gen::Print()
{
    K k = r_.Pick(kScalars);
    std::string e = Expr(k, 2);
    std::string tag = "'p" + std::to_string(label_++) + " '";
    if (IsInt(k))
        Line("WriteLn(" + tag + " + IntToStr(" + e + "));");
    else if (IsFloat(k))
        Line("WriteLn(" + tag + " + FloatToStr(" + e + "));");
    else if (k == K::Bool)
        Line("if " + e + " then WriteLn(" + tag + " + 'T') else WriteLn(" + tag + " + 'F');");
    else
        Line("WriteLn(" + tag + " + " + e + ");");
}

void Gen::LoopJump()
{
    const char* what = r_.Chance(50) ? "Break" : "Continue";
    if (cur_ && r_.Chance(15))
        what = "Exit";
    Line("if " + Bool(2) + " then " + what + ";");
}

// A compound statement; one followed by "else" takes no semicolon.
void Gen::Block(int n, int depth, bool last)
{
    Line("begin");
    ++indent_;
    Statements(n, depth);
    --indent_;
    Line(last ? "end;" : "end");
}

void Gen::If(int depth)
{
    Line("if " + Bool(3) + " then");
    const bool otherwise = r_.Chance(40);
    Block(r_.Range(1, 3), depth - 1, !otherwise);
    if (otherwise) {
        Line("else");
        Block(r_.Range(1, 2), depth - 1);
    }
}

// A loop's statements: 1 to most of them, a Break, Continue or Exit now and then, and a few more.
void Gen::LoopBody(int most, int depth)
{
    Statements(r_.Range(1, most), depth - 1);
    if (r_.Chance(50))
        LoopJump();
    Statements(r_.Range(0, 2), depth - 1);
}

void Gen::For(int depth)
{
    const int n = r_.Range(0, 6);
    const long old = mult_;
    mult_ *= n + 1;
    const std::string k = Counter(loopDepth_);
    if (r_.Chance(50))
        Line("for " + k + " := 0 to " + std::to_string(n) + " do");
    else
        Line("for " + k + " := " + std::to_string(n) + " downto 0 do");
    ++loopDepth_;
    Line("begin");
    ++indent_;
    LoopBody(3, depth);
    --indent_;
    Line("end;");
    --loopDepth_;
    mult_ = old;
}

void Gen::While(int depth)
{
    const int n = r_.Range(1, 6);
    const long old = mult_;
    mult_ *= n + 1;
    const std::string k = Counter(loopDepth_);
    Line(k + " := 0;");
    Line("while (" + k + " < " + std::to_string(n) + ") and " + Bool(2) + " do");
    ++loopDepth_;
    Line("begin");
    ++indent_;
    Line(k + " := " + k + " + 1;");
    LoopBody(2, depth);
    --indent_;
    Line("end;");
    --loopDepth_;
    mult_ = old;
}

void Gen::Repeat(int depth)
{
    const int n = r_.Range(1, 6);
    const long old = mult_;
    mult_ *= n + 1;
    const std::string k = Counter(loopDepth_);
    Line(k + " := 0;");
    Line("repeat");
    ++loopDepth_;
    ++indent_;
    Line(k + " := " + k + " + 1;");
    LoopBody(2, depth);
    --indent_;
    --loopDepth_;
    Line("until (" + k + " >= " + std::to_string(n) + ") or " + Bool(2) + ";");
    mult_ = old;
}

void Gen::Case(int depth)
{
    const bool text = r_.Chance(15);
    Line("case " + (text ? Str(1) : "(" + Int(2) + ") mod 8") + " of");
    ++indent_;
    if (text) {
        for (const char* s : {"'a'", "'xyz'", "''"}) {
            if (r_.Chance(70)) {
                Line(std::string(s) + ":");
                Block(r_.Range(1, 2), depth - 1);
            }
        }
    } else {
        int v = -7;
        const int arms = r_.Range(1, 4);
        for (int a = 0; a < arms; ++a) {
            std::string label;
            const int kind = r_.Below(3);
            if (kind == 0) {
                label = std::to_string(v);
                v += 1;
            } else if (kind == 1) {
                label = std::to_string(v) + ", " + std::to_string(v + 2);
                v += 3;
            } else {
                label = std::to_string(v) + ".." + std::to_string(v + 3);
                v += 4;
            }
            v += r_.Below(3);
            Line(label + ":");
            Block(r_.Range(1, 2), depth - 1);
        }
    }
    if (r_.Chance(50)) {
        Line("else");
        Block(1, depth - 1);
    }
    --indent_;
    Line("end;");
}

void Gen::Try(int depth)
{
    Line("try");
    ++indent_;
    if (r_.Chance(30)) {
        // A nested try/finally whose finally part may leave the routine.
        Line("try");
        ++indent_;
        Statements(r_.Range(1, 2), depth - 1);
        if (r_.Chance(40))
            Line("if " + Bool(2) + " then RaiseException(erCustomError, 'inner ' + " + Str(1) + ");");
        --indent_;
        Line("finally");
        ++indent_;
        ++inFinally_;
        Statements(r_.Range(1, 2), depth - 1);
        if (cur_ && r_.Chance(25))
            Line("if " + Bool(2) + " then Exit;");
        --inFinally_;
        --indent_;
        Line("end;");
    }
    Statements(r_.Range(1, 3), depth - 1);
    if (r_.Chance(60))
        Line("if " + Bool(2) + " then RaiseException(erCustomError, " + Str(1) + ");");
    --indent_;
    if (r_.Chance(65)) {
        Line("except");
        ++indent_;
        Line("WriteLn('caught ' + ExceptionParam);");
        Statements(r_.Range(0, 2), depth - 1);
        if (r_.Chance(15))
            Line("if " + Bool(1) + " then RaiseLastException;");
        --indent_;
    } else {
        Line("finally");
        ++indent_;
        ++inFinally_;
        Statements(r_.Range(1, 2), depth - 1);
        --inFinally_;
        --indent_;
    }
    Line("end;");
}

void Gen::Statement(int depth)
{
    ++cost_;
    if (cost_ > 30000)
        return;
    int c = r_.Below(depth > 0 ? 20 : 9);
    if (loopDepth_ >= 3 && c >= 11 && c <= 15)
        c = 0;
    switch (c) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4: Assign(); return;
    case 5: Print(); return;
    case 6:
    case 7: {
        std::string call = Call(false, AnyKind, nullptr);
        if (!call.empty())
            Line(call + ";");
        else
            Assign();
        return;
    }
    case 8: {
        K k = K::Bool;
        std::string call = Call(true, AnyKind, &k);
        std::string place = call.empty() ? "" : Place(k, true);
        if (place.empty())
            Assign();
        else
            Line(place + " := " + call + ";");
        return;
    }
    case 9:
    case 10: If(depth); return;
    case 11:
    case 12: For(depth); return;
    case 13: While(depth); return;
    case 14: Repeat(depth); return;
    case 15: Case(depth); return;
    case 16:
    case 17: Try(depth); return;
    default: Assign(); return;
    }
}

void Gen::Statements(int n, int depth)
{
    for (int i = 0; i < n; ++i)
        Statement(depth);
}

void Gen::DeclareGlobals()
{
    o_ << "type\n  TRec = record\n";
    for (const Field& f : kFields)
        o_ << "    " << f.name << ": " << TypeName(f.kind) << ";\n";
    o_ << "  end;\n\nvar\n";
    // One variable of every class for sure, then more of random classes.
    for (K k : kScalars)
        globals_.push_back({"g_" + std::string(TypeName(k)), k});
    const int more = r_.Range(3, 8);
    for (int i = 0; i < more; ++i) {
        K k = r_.Pick(kScalars);
        globals_.push_back({"g" + std::to_string(i) + "_" + TypeName(k), k});
    }
    for (const Var& v : globals_)
        o_ << "  " << v.name << ": " << TypeName(v.kind) << ";\n";
    for (int i = 0; i < 4; ++i) {
        K k = r_.Pick(kScalars);
        if (r_.Chance(50)) {
            arrays_.push_back({"sa" + std::to_string(i), k});
            o_ << "  sa" << i << ": array[0..7] of " << TypeName(k) << ";\n";
        } else {
            arrays_.push_back({"da" + std::to_string(i), k});
            o_ << "  da" << i << ": array of " << TypeName(k) << ";\n";
        }
    }
    records_ = {"gr0", "gr1"};
    o_ << "  gr0, gr1: TRec;\n  recs: array of TRec;\n";
    o_ << "  k0, k1, k2, k3, k4, k5, pass: Integer;\n\n";
}

void Gen::WriteRoutine(int index)
{
    Routine rt;
    rt.name = "R" + std::to_string(index);
    rt.isFunction = r_.Chance(50);
    const int np = r_.Range(0, 4);
    for (int i = 0; i < np; ++i) {
        K k = r_.Chance(10) ? K::Rec : r_.Pick(kScalars);
        const Mode m = r_.Chance(35) ? Mode::Var : r_.Chance(20) ? Mode::Const : Mode::Value;
        rt.params.push_back({"p" + std::to_string(i), k, m != Mode::Const});
        rt.modes.push_back(m);
    }
    if (rt.isFunction)
        rt.result = r_.Pick(kScalars);
    o_ << (rt.isFunction ? "function " : "procedure ") << rt.name;
    if (!rt.params.empty()) {
        o_ << "(";
        for (std::size_t i = 0; i < rt.params.size(); ++i) {
            if (i)
                o_ << "; ";
            o_ << (rt.modes[i] == Mode::Var ? "var " : rt.modes[i] == Mode::Const ? "const " : "") << rt.params[i].name << ": " << TypeName(rt.params[i].kind);
        }
        o_ << ")";
    }
    if (rt.isFunction)
        o_ << ": " << TypeName(rt.result);
    o_ << ";\nvar\n  k0, k1, k2, k3, k4, k5: Integer;\n";
    locals_.clear();
    const int nl = r_.Range(1, 5);
    for (int i = 0; i < nl; ++i) {
        K k = r_.Pick(kScalars);
        locals_.push_back({"l" + std::to_string(i), k});
        o_ << "  l" << i << ": " << TypeName(k) << ";\n";
    }
    o_ << "begin\n";
    routines_.push_back(rt);
    cur_ = &routines_.back();
    cost_ = 0;
    mult_ = 1;
    indent_ = 1;
    // Locals start from values of their own; parameters join the scope (a record one by its fields).
    for (const Var& v : locals_)
        Line(v.name + " := " + Literal(v.kind) + ";");
    for (const Var& p : rt.params) {
        if (p.kind == K::Rec) {
            for (const Field& f : kFields)
                locals_.push_back({p.name + "." + f.name, f.kind, p.writable});
        } else {
            locals_.push_back(p);
        }
    }
    if (rt.isFunction) {
        Line("Result := " + Literal(rt.result) + ";");
        locals_.push_back({"Result", rt.result});
    }
    Statements(r_.Range(2, 6), 3);
    if (r_.Chance(30) && !rt.isFunction)
        Print();
    o_ << "end;\n\n";
    routines_.back().cost = cost_ + 1;
    cur_ = nullptr;
    locals_.clear();
}

void Gen::WriteDump()
{
    o_ << "procedure Dump(const Tag: String);\nvar\n  i: Integer;\nbegin\n";
    indent_ = 1;
    auto show = [&](const std::string& name, K k) {
        if (IsInt(k))
            Line("WriteLn(Tag + ' " + name + "=' + IntToStr(" + name + "));");
        else if (IsFloat(k))
            Line("WriteLn(Tag + ' " + name + "=' + FloatToStr(" + name + "));");
        else if (k == K::Bool)
            Line("if " + name + " then WriteLn(Tag + ' " + name + "=T') else WriteLn(Tag + ' " + name + "=F');");
        else
            Line("WriteLn(Tag + ' " + name + "=' + " + name + ");");
    };
    for (const Var& v : globals_)
        show(v.name, v.kind);
    Line("for i := 0 to 7 do");
    Line("begin");
    ++indent_;
    for (const Arr& a : arrays_)
        show(a.name + "[i]", a.elem);
    --indent_;
    Line("end;");
    Line("for i := 0 to 3 do");
    Line("begin");
    ++indent_;
    for (const Field& f : kFields)
        show("recs[i]." + std::string(f.name), f.kind);
    --indent_;
    Line("end;");
    for (const std::string& rec : records_)
        for (const Field& f : kFields)
            show(rec + "." + f.name, f.kind);
    o_ << "end;\n\n";
}

void Gen::WriteMain()
{
    o_ << "begin\n";
    indent_ = 1;
    for (const Arr& a : arrays_)
        if (a.name[0] == 'd')
            Line("SetArrayLength(" + a.name + ", 8);");
    Line("SetArrayLength(recs, 4);");
    for (const Var& v : globals_)
        Line(v.name + " := " + Literal(v.kind) + ";");
    for (const Arr& a : arrays_)
        Line("for k0 := 0 to 7 do " + a.name + "[k0] := " + Literal(a.elem) + ";");
    Line("gr0.fs := 'r0'; gr1.fs := 'r1'; gr1.fi := 11; recs[1].ft := 'e1';");
    // Passes: each routine runs many times, so its body is translated while the program
    // runs (with a dozen, a third of the programs translated nothing).
    Line("for pass := 1 to " + std::to_string(r_.Range(16, 40)) + " do");
    Line("begin");
    ++indent_;
    mult_ = 12;
    cost_ = 0;
    // Mostly each pass catches what it meets and says where, and the program goes on;
    // else the first error ends the run.
    const bool guarded = r_.Chance(80);
    if (guarded) {
        Line("try");
        ++indent_;
    }
    Statements(r_.Range(3, 8), 3);
    if (guarded) {
        --indent_;
        Line("except");
        Line("  WriteLn('pass ' + IntToStr(pass) + ': ' + ExceptionToString(ExceptionType, ExceptionParam) + ' at ' +");
        Line("    IntToStr(ExceptionProc) + '.' + IntToStr(ExceptionPos));");
        Line("end;");
    }
    Line("if pass mod 8 = 0 then Dump(IntToStr(pass));");
    --indent_;
    Line("end;");
    Line("gr1 := gr0; recs[2] := gr1;");
    Line("Dump('end');");
    o_ << "end.\n";
}

std::string Gen::Program()
{
    DeclareGlobals();
    const int n = r_.Range(2, 7);
    for (int i = 0; i < n; ++i)
        WriteRoutine(i);
    WriteDump();
    WriteMain();
    return o_.str();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: vesk-psgen SEED [OUT.pas]\n";
        return 2;
    }
    char* end = nullptr;
    const std::uint64_t seed = std::strtoull(argv[1], &end, 10);
    if (!end || *end) {
        std::cerr << "vesk-psgen: the seed is a number\n";
        return 2;
    }
    const std::string program = Gen(seed).Program();
    if (argc == 2) {
        std::cout << program;
        return 0;
    }
    std::ofstream f(argv[2], std::ios::binary);
    f << program;
    return f ? 0 : 1;
}
