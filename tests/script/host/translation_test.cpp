// The translated bodies against the plain interpreter: the same output, the same
// run-time errors at the same procedure and position, the same source-line events
// and the same number of line-hook calls, before every instruction or only at statement
// starts, host calls and jumps back. Each program loops long enough
// for its procedures to be translated before the interesting part runs.
#include <functional>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host_fixture.h"
#include "script/runtime/values/ps_memory.h"
#include "script/runtime/values/ps_values.h"

using namespace vesk::script;
using namespace vesk::ps;
using vesk::test::EchoHost;

namespace {

struct Outcome {
    std::vector<std::u16string> out;
    std::string error;
    std::int64_t proc = -1;
    std::uint32_t pos = 0;
    std::vector<std::uint32_t> rows;
    std::uint64_t hooks = 0;
    bool translated = false;
};

enum class Hook { None, Every, Statements };

// Lines: listen to the source-line events. Without a listener and without a hook the
// statement starts have nothing to do, and translated blocks run on across them.
Outcome RunWith(const std::string& source, bool translate, Hook hook, bool lines = true)
{
    EchoHost h(source);
    // halt stops the run from inside a host call: no further instruction may run.
    h.ps.OnCompile = [&h, echo = h.ps.OnCompile](TPSScript* s) {
        echo(s);
        s->AddMethodEx("procedure halt;", std::function<void()>([&h] { h.ps.Exec().Stop(); }));
        // pause puts the debug executer in its paused mode (no idle handler: the run goes on).
        s->AddMethodEx("procedure pause;", std::function<void()>([&h] { h.ps.Exec().Pause(); }));
    };
    Outcome o;
    if (!h.ps.Compile()) {
        o.error = "compile failed";
        return o;
    }
    TPSDebugExec& e = h.ps.Exec();
    e.SetTranslation(translate);
    e.SetStackLimit(1 << 20); // runaway recursion fails soon
    if (lines)
        e.OnSourceLineEvent = [&](TPSDebugExec*, const std::string&, std::uint32_t, std::uint32_t row, std::uint32_t) {
            o.rows.push_back(row);
        };
    if (hook != Hook::None)
        h.ps.OnLine = [&](TPSScript*) { ++o.hooks; };
    h.ps.OnLineAtStatements = hook == Hook::Statements;
    if (!h.ps.Execute()) {
        o.error = h.ps.ExecErrorToString();
        o.proc = h.ps.ExecErrorProcNo();
        o.pos = h.ps.ExecErrorByteCodePosition();
    }
    o.out = h.out;
    for (std::uint32_t i = 0; i < e.GetProcCount(); ++i)
        o.translated = o.translated || e.ProcTranslated(i);
    return o;
}

// The same end on both paths: error text (expected to start with Error), procedure,
// position and output.
void ExpectSameEnd(const Outcome& plain, const Outcome& fast, const char* Error)
{
    EXPECT_TRUE(fast.translated);
    EXPECT_EQ(plain.error.rfind(Error, 0), 0u) << plain.error;
    EXPECT_EQ(fast.error, plain.error);
    EXPECT_EQ(fast.proc, plain.proc);
    EXPECT_EQ(fast.pos, plain.pos);
    EXPECT_EQ(fast.out, plain.out);
}

// Both paths under every hook mode: the same end, line events and hook calls; more(plain)
// adds a row's own checks of each plain run.
void ExpectAlikeUnderEveryHook(const std::string& source, const char* error,
                               const std::function<void(const Outcome&, Hook)>& more = {})
{
    for (Hook hook : {Hook::None, Hook::Every, Hook::Statements}) {
        SCOPED_TRACE(static_cast<int>(hook));
        const Outcome plain = RunWith(source, false, hook);
        const Outcome fast = RunWith(source, true, hook);
        ExpectSameEnd(plain, fast, error);
        EXPECT_EQ(fast.rows, plain.rows);
        EXPECT_EQ(fast.hooks, plain.hooks);
        if (more)
            more(plain, hook);
    }
}

struct Case {
    const char* name;
    const char* source;
    const char* error; // expected start of the error text, "" for a clean run
};

// Both paths with no line listener and no hook: the same end. Returns the plain run.
Outcome ExpectAlikeWithoutListener(const std::string& source, const char* error)
{
    SCOPED_TRACE("no listener, no hook");
    const Outcome plain = RunWith(source, false, Hook::None, false);
    ExpectSameEnd(plain, RunWith(source, true, Hook::None, false), error);
    return plain;
}

// A row that prints something: alike under every hook mode and with no listener.
// The player's hook on a compiled host, statement starts on request only, on one path:
// each of its runs counted in hooks.
void UsePlayerHook(EchoHost& h, bool translate, int& hooks)
{
    h.ps.Exec().SetTranslation(translate);
    h.ps.OnLine = [&hooks](TPSScript*) { ++hooks; };
    h.ps.OnLineAtStatements = true;
    h.ps.OnLineOnRequest = true;
}

void ExpectRowAlike(const Case& c)
{
    SCOPED_TRACE(c.name);
    ExpectAlikeUnderEveryHook(c.source, c.error, [&](const Outcome& plain, Hook) {
        EXPECT_FALSE(plain.out.empty());
    });
    ExpectAlikeWithoutListener(c.source, c.error);
}

const Case kCases[] = {
    {"array index past the end",
     "var a: array of Integer; i: Integer;\nbegin\n  SetArrayLength(a, 5);\n"
     "  for i := 0 to 3000 do\n    a[i div 600] := i;\nend.",
     "Out Of Range"},
    {"division by zero in a loop",
     "var i, x: Integer;\nbegin\n  x := 0;\n  for i := 3000 downto 0 do\n    x := x + 100000 div i;\n"
     "  echo(IntToStr(x));\nend.",
     "divide by Zero"},
    {"error inside a called function",
     "function F(n: Integer): Integer;\nbegin\n  Result := 1000 mod n;\nend;\n"
     "var i, x: Integer;\nbegin\n  for i := 3000 downto 0 do\n    x := x + F(i);\nend.",
     "divide by Zero"},
    {"handled errors and finally parts",
     "var i, x, y: Integer;\nbegin\n  for i := 2000 downto -5 do\n  begin\n    try\n      try\n"
     "        x := x + 1000 div i;\n      finally\n        y := y + 1;\n      end;\n    except\n"
     "      echo('caught ' + IntToStr(i));\n    end;\n  end;\n  echo(IntToStr(x) + ' ' + IntToStr(y));\nend.",
     ""},
    {"integer overflow of the one quotient",
     "var i, m, x: Integer;\nbegin\n  m := -2147483647 - 1;\n  for i := 3000 downto -1 do\n"
     "    if i < 0 then x := m div i else x := x + i;\nend.",
     ""},
    // Quotients, remainders and shifts of Bytes and ShortInts (negative ones, shifts past
    // 7 and 31), by bytes and by Integers, into variables and elements, and bytes added to
    // and compared with an Int64; then a division by zero.
    {"Byte and ShortInt quotients, remainders and shifts, then a division by zero",
     "var i, n: Integer; a, b, c: Byte; p, q, r: ShortInt; el: array of Byte; big: Int64;\nbegin\n"
     "  SetArrayLength(el, 4);\n"
     "  for i := 3000 downto -1 do\n  begin\n    a := i; b := i mod 7 + 1; p := -i; q := i mod 5 - 2;\n"
     "    c := a div b; c := c + a mod b; c := c xor (a shl (i and 47)); c := c + (a shr b);\n"
     "    r := p div (q or 1); r := r + p mod (q or 1); r := r xor (p shr 3); r := r + (p shl b);\n"
     "    c := c + (a div 3) + i; el[i and 3] := el[i and 3] + c; el[i and 3] := el[i and 3] div b;\n"
     "    n := n + c + r + el[i and 3];\n    big := big * 3 + c - p;\n    if big > r then big := big div 7;\n"
     "    if i = 1 then echo(IntToStr(n) + ' ' + IntToStr(c) + ' ' + IntToStr(r) + ' ' + IntToStr(big));\n"
     "    c := a div (i + a - a);\n  end;\nend.",
     "divide by Zero"},
    // Words and SmallInts: each operator wrapping at 16 bits (products past them, shifts past
    // 15 and 31, the SmallInt -32768 by -1), by words, bytes and Integers, into variables and
    // elements, compared each way and with Integers and Int64s; then a division by zero.
    {"Word and SmallInt arithmetic, shifts and comparisons wrapping, then a division by zero",
     "var i, n: Integer; a, b, c: Word; p, q, r, m: SmallInt; e: Byte; big: Int64; el: array of Word;\nbegin\n"
     "  SetArrayLength(el, 4);\n  m := -32767 - 1;\n"
     "  for i := 3000 downto -1 do\n  begin\n    a := i * 37; b := i mod 9 + 1; p := -i * 21; q := i mod 7 - 3; e := i;\n"
     "    c := a + b * 65000; c := c - a * 3; c := c * b; c := c xor (a shl (i and 19)); c := c + (a shr b);\n"
     "    c := c + a div b + a mod b; c := c or (b and a); c := c - e; c := c + i;\n"
     "    r := p * q + 30000; r := r - p; r := r div (q or 1); r := r + p mod (q or 1); r := r xor (p shr 3);\n"
     "    r := r + (p shl b); r := r + m div (q or 1); r := r and (p or e); r := r * 3 - i;\n"
     "    if (a > c) or (p < r) then n := n + 1;\n    if (c >= 40000) and (r <= -100) then n := n + 2;\n"
     "    if (a <> c) and (r <> p) and (i > c) and (big < r) then n := n + (c and 3);\n"
     "    el[i and 3] := el[i and 3] + c; el[i and 3] := el[i and 3] div b;\n"
     "    n := n + c + r + el[i and 3];\n    big := big + c - r;\n"
     "    if i = 1 then echo(IntToStr(n) + ' ' + IntToStr(c) + ' ' + IntToStr(r) + ' ' + IntToStr(big));\n"
     "    c := a div (i + a - a);\n  end;\nend.",
     "divide by Zero"},
    // Singles: each operator rounding to single precision, with Integers, Words, Int64s and
    // Doubles on either side, compared each way; then a division by zero.
    {"Single arithmetic rounded as the plain interpreter rounds it, then a division by zero",
     "var i, n: Integer; x, y, z: Single; d: Double; w: Word; big: Int64;\nbegin\n  x := 0.1;\n"
     "  for i := 3000 downto -1 do\n  begin\n    w := i * 7; big := i * 100003;\n"
     "    y := i / 7; x := x * 1.0001 + y; z := x - y * 3; z := z / (i + 0.5);\n"
     "    d := z; d := d + x; d := d * y;\n    x := x - 0.5 * y;\n    if x > 1000000 then x := x / 3;\n"
     "    if (z < y) or (x >= d) or (y <> i) then n := n + 1;\n    y := y + i; y := y * w; y := y - big; y := y / 3;\n"
     "    z := d; z := z + x; z := w;\n"
     "    if i = 1 then echo(FloatToStr(x) + ' ' + FloatToStr(y) + ' ' + FloatToStr(z) + ' ' + FloatToStr(d) + ' ' + IntToStr(n));\n"
     "    n := n div i;\n  end;\nend.",
     "divide by Zero"},
    // Currencies: sums of ten-thousandths, products and quotients rounded half to even, with
    // Integers, Int64s and Doubles, compared each way; then a quotient by zero, and a product
    // past 64 bits.
    {"Currency arithmetic rounded half to even, then a quotient by zero",
     "var i, n: Integer; a, b, c: Currency; d: Double; big: Int64;\nbegin\n  a := 1.2345;\n"
     "  for i := 3000 downto -1 do\n  begin\n    b := i; b := b / 7; c := a * b; c := c + b - a; c := c / (b + 1);\n"
     "    a := c * 3 - a; a := a - i; big := i * 1000003; c := c + big;\n"
     "    if (a > 100000) or (a < -100000) then a := a / 9;\n"
     "    d := a; d := d + c; d := d * b; d := d - a; d := d / c;\n"
     "    if (c < b) or (a >= 0.5) or (c <> i) or (a > big) then n := n + 1;\n"
     "    if i = 1 then echo(FloatToStr(a) + ' ' + FloatToStr(c) + ' ' + FloatToStr(d) + ' ' + IntToStr(n));\n"
     "    c := c / i;\n  end;\nend.",
     "divide by Zero"},
    {"Currency products past 64 bits",
     "var i: Integer; a, b: Currency;\nbegin\n  a := 1000; b := 1.01;\n"
     "  for i := 1 to 3000 do\n  begin\n    a := a * b + 1;\n"
     "    if i mod 500 = 0 then echo(FloatToStr(a));\n  end;\nend.",
     "Math error"},
    // Negation of each number class (an array element's too): integers and Currencies
    // wrapping at their lowest value, reals as 0 - x (a zero stays positive); then a
    // quotient by zero.
    {"negation of each number class, then a quotient by zero",
     "var i, n, k: Integer; a: Byte; b: ShortInt; w: Word; s: SmallInt; c: Cardinal; l, low: Int64;\n"
     "  f: Single; d: Double; e: Extended; cu: Currency; el: array of Integer;\n"
     "begin\n  SetArrayLength(el, 4);\n"
     "  for i := 3000 downto -1 do\n  begin\n"
     "    a := i; b := i; w := i * 11; s := i * 11; c := i; l := i; l := l * 3074457345618258;\n"
     "    f := i; f := f / 7; d := i; d := d / 3; e := d; cu := d;\n"
     "    k := -2147483647; k := k - (i and 1); low := -9223372036854775807; low := low - (i and 1);\n"
     "    a := -a; b := -b; w := -w; s := -s; n := -i; c := -c; l := -l; k := -k; low := -low;\n"
     "    f := -f; d := -d; e := -e; cu := -cu;\n"
     "    el[i and 3] := i; el[i and 3] := -el[i and 3];\n"
     "    n := n + a + b + w + s + el[i and 3];\n"
     "    if (i mod 500 = 1) or (i mod 500 = 128) or (i = 0) then\n"
     "      echo(IntToStr(n) + ' ' + IntToStr(c) + ' ' + IntToStr(l) + ' ' + IntToStr(k) + ' ' + IntToStr(low) + ' ' +\n"
     "        FloatToStr(f) + ' ' + FloatToStr(d) + ' ' + FloatToStr(e) + ' ' + FloatToStr(cu));\n"
     "    n := n div i;\n  end;\nend.",
     "divide by Zero"},
    // Currencies with Single and Double variables: sums and differences of their
    // ten-thousandths, products and quotients rounded half to even, assignments rounded;
    // then a quotient by a zero Single.
    {"Currency computed with Singles and Doubles, then a quotient by a zero Single",
     "var i: Integer; a, c: Currency; f: Single; d: Double;\nbegin\n  a := 1.2345;\n"
     "  for i := 3000 downto -1 do\n  begin\n"
     "    f := i; f := f / 7; d := i; d := d / 9 + 0.00005;\n"
     "    c := a + d; c := c - f; c := c * d; c := c / (f + 1000); c := c + d * 0.5;\n"
     "    a := d; c := c - a; a := f; c := c * 1.5 + a; a := c / 3;\n"
     "    if i mod 500 = 1 then echo(FloatToStr(a) + ' ' + FloatToStr(c));\n"
     "    c := c / f;\n  end;\nend.",
     "divide by Zero"},
    // A Double or a Single too big for a Currency, assigned and added.
    {"a Double past a Currency's range",
     "var i: Integer; c: Currency; d: Double;\nbegin\n  d := 1.5;\n"
     "  for i := 1 to 3000 do\n  begin\n    c := d;\n    if i mod 200 = 0 then begin d := d * 1000; echo(FloatToStr(c)); end;\n"
     "  end;\nend.",
     "Math error"},
    {"a Single added past a Currency's range",
     "var i: Integer; c: Currency; f: Single;\nbegin\n  f := 1.5; c := 0;\n"
     "  for i := 1 to 3000 do\n  begin\n    c := 1; c := c + f;\n"
     "    if i mod 200 = 0 then begin f := f * 1000; echo(FloatToStr(c)); end;\n  end;\nend.",
     "Math error"},
    // Variants of numbers: sums that outgrow 32 bits, Integers and Doubles mixed, compared
    // with both, copied to and from typed cells; then a text that is no number.
    {"variants of numbers, then a text that is no number",
     "var i, k: Integer; v, acc, big: Variant; d: Double; s: string;\nbegin\n  acc := 0;\n  big := 1;\n"
     "  for i := 3000 downto -1 do\n  begin\n    if i mod 3 = 0 then v := i * 0.5 else v := i;\n"
     "    acc := acc + v;\n    acc := acc - 1;\n    if acc > 100000 then acc := acc - 100000.5;\n"
     "    if v <= 2.5 then k := k + 1;\n    big := big * 3;\n    if big > 1000000000000 then big := 7;\n"
     "    d := acc;\n    if i = 1 then begin s := v; echo(s + ' ' + IntToStr(Trunc(d)) + ' ' + IntToStr(k)); end;\n"
     "    if i < 0 then v := 'no number';\n    if i < 1 then acc := acc * v;\n  end;\nend.",
     "Exception: Could not convert variant of type (String)"},
    {"Int64 sums, mixed with Integers and Doubles, then a division by zero",
     "var i, n: Integer; x, sum, q: Int64; d: Double;\nbegin\n  x := 1;\n"
     "  for i := 3000 downto -1 do\n  begin\n    x := (x * 48271) mod 2147483647;\n    sum := sum + x - i;\n"
     "    if sum > 3000000000000 then sum := sum div 3;\n    if x <= 1000000 then n := n + 1;\n"
     "    d := x;\n    n := n + x;\n    q := q xor (sum - Trunc(d));\n"
     "    if i = 1 then echo(IntToStr(sum) + ' ' + IntToStr(n) + ' ' + IntToStr(q));\n"
     "    q := sum div i;\n  end;\nend.",
     "divide by Zero"},
    {"Int64 overflow of the one quotient",
     "var i: Integer; m, x: Int64;\nbegin\n  m := -9223372036854775807 - 1;\n  for i := 3000 downto -1 do\n"
     "    if i < 0 then x := m div i else x := x + i;\nend.",
     ""},
    // Sets of an enumeration: membership, union, difference, intersection, subsets; at
    // last an ordinal past the set's range (i mod 6 of a negative i).
    {"sets of an enumeration, then an ordinal past the range",
     "type TItem = (itKey, itSword, itLamp, itMap, itRope, itCoin); TItems = set of TItem;\n"
     "var items, seen: TItems; it: TItem; i, n: Integer;\nbegin\n  for i := 3000 downto -1 do\n  begin\n"
     "    it := TItem(i mod 6);\n    if not (it in items) then begin Include(items, it); n := n + 1; end\n"
     "    else if i mod 4 = 0 then Exclude(items, it);\n    Include(seen, it);\n"
     "    seen := seen + [itRope] - [itCoin];\n"
     "    if items * [itKey, itLamp] = [itKey, itLamp] then n := n + 2;\n    if items <= seen then n := n + 4;\n"
     "    if seen >= items then n := n + 8;\n    if items <> seen then seen := seen - [itMap];\n"
     "    if i = 1 then echo(IntToStr(n));\n  end;\nend.",
     "Out of Record Fields Range"},
    // Characters of a UTF-16 and of an 8-bit text against literals and each other, one
    // past ASCII among them; at last an index before the text.
    {"characters of texts against literals",
     "var s: string; a: AnsiString; i, j, k, n: Integer;\nbegin\n  s := 'a9Z0\xc3\xa9" "~';\n  a := 'q5 M';\n"
     "  for i := 3000 downto 0 do\n  begin\n    k := i mod 6 + 1;\n"
     "    if (s[k] >= '0') and (s[k] <= '9') then n := n + 1;\n    if s[k] > 'Z' then n := n + 2;\n"
     "    if s[k] <> s[7 - k] then n := n + 4;\n    if a[i mod 4 + 1] < 'a' then n := n + 8;\n"
     "    if a[i mod 4 + 1] = a[1] then n := n + 16;\n    if i = 1 then echo(IntToStr(n));\n"
     "    j := k;\n    if i = 0 then j := 0;\n    if s[j] = '\xc3\xa9" "' then n := n + 32;\n  end;\nend.",
     "Out of string range"},
    // Raised in a called routine, re-raised from a handler, caught further out; at last
    // raised with no handler left.
    {"an exception re-raised through a handler",
     "var n, s: Int64;\nprocedure Check(v: Int64);\nbegin\n"
     "  if v mod 7 = 0 then RaiseException(erCustomError, 'seven ' + IntToStr(v));\nend;\n"
     "var i, caught: Integer;\nbegin\n  for i := 1 to 3000 do\n  begin\n    try\n      try\n"
     "        n := n + i;\n        Check(n);\n      except\n        s := s + 1;\n"
     "        if i mod 2 = 0 then RaiseLastException;\n      end;\n    except\n"
     "      caught := caught + 1;\n      if caught mod 100 = 0 then echo(ExceptionParam);\n    end;\n  end;\n"
     "  echo(IntToStr(s) + ' ' + IntToStr(caught));\n  Check(n * 7);\nend.",
     "seven"},
    // Values handed on from one operation to the next without a trip through memory:
    // as the left operand, as the right one of an operation that swaps them (comparisons
    // turned round), copied on, and a quotient that fails on one.
    {"values handed on to the next operation",
     "var i, a, b, c, n: Integer; u, w: Cardinal; x, y, z: Double;\nbegin\n"
     "  for i := 3000 downto -2 do\n  begin\n    a := i * 3;\n    b := a - 7;\n"
     "    if 10 < b then n := n + 1;\n    if 5 >= a - b then n := n + 2;\n    if 9000 > b + 1 then n := n + 16;\n"
     "    x := i * 0.5;\n    y := x * x - 2.0;\n    z := y;\n    if 100.0 <= z then n := n + 4;\n"
     "    if 1.5 > x * 2.0 then n := n - 1;\n    u := i;\n    w := u div 3;\n    if 7 > w then n := n + 8;\n"
     "    c := 100 - i * 3;\n    y := 10.0 - x * x;\n    z := z + 1.0 / (y * y + 1.0);\n"
     "    if i = 1 then echo(IntToStr(n) + ' ' + IntToStr(Round(z * 1000)) + ' ' + IntToStr(w) + ' ' + IntToStr(c));\n"
     "    c := 1000 div (b + 7 - a + i);\n  end;\nend.",
     "divide by Zero"},
    // Cells a call pushes that the callee fills with texts: popped after the return with
    // their texts freed (the leak checker of the sanitizer build watches).
    {"text parameters and results filled by the callee",
     "procedure P(s: string);\nbegin\n  s := s + 'x';\n  if Length(s) > 5 then echo('long');\nend;\n"
     "function Q(s: string; k: Integer): string;\nbegin\n  s := s + IntToStr(k);\n  Result := s + s;\nend;\n"
     "var i, n: Integer;\nbegin\n  for i := 1 to 3000 do\n  begin\n    P('');\n    n := n + Length(Q('', i));\n"
     "  end;\n  echo(IntToStr(n));\nend.",
     ""},
    {"mixed arithmetic, by-reference parameters and strings",
     "procedure Bump(var n: Integer; var d: Double; var s: string);\nbegin\n  n := n + 1;\n  d := d * 1.5 + n;\n"
     "  if n mod 500 = 0 then s := s + '<' + IntToStr(n) + '>';\nend;\n"
     "var n, k: Integer; d: Double; s, t: string; b: Boolean;\nbegin\n"
     "  for k := 1 to 3000 do\n  begin\n    Bump(n, d, s);\n    if d > 1000000.0 then d := d / 7;\n"
     "    b := (k mod 3 = 0) and (d >= 2.5);\n    if b then n := n xor 0;\n  end;\n"
     "  t := s;\n  s := s + s;\n  echo(t);\n  echo(s);\n  echo(IntToStr(n) + ' ' + IntToStr(Round(d)));\nend.",
     ""},
    {"records and static arrays",
     "type TP = record X, Y: Integer; end;\nvar p: TP; q: array[0..3] of Integer; i: Integer;\nbegin\n"
     "  for i := 0 to 3000 do\n  begin\n    p.X := p.X + i;\n    q[i mod 4] := q[i mod 4] + p.X;\n"
     "    if i = 2999 then q[i mod 5] := 1;\n  end;\nend.",
     "Out Of Range"},
    {"concatenation statements: references to the variable, other holders, wide characters",
     "var s, u: string; i: Integer;\n"
     "procedure Wrap(var t: string);\nbegin\n  s := s + '[' + t + ']';\nend;\n"
     "begin\n  for i := 1 to 3000 do\n  begin\n    s := s + '<' + IntToStr(i) + '>';\n    Wrap(s);\n"
     "    if i mod 1000 = 0 then\n    begin\n      u := s;\n      s := s + #233 + #$263A + u;\n"
     "      echo(u);\n      echo(s);\n    end;\n    if Length(s) > 300 then s := Copy(s, 1, 150);\n  end;\nend.",
     ""},
    // Statements appending parts to their own variable, built at once: through a var
    // parameter, with characters (ASCII and not), while another variable holds the text,
    // with the variable itself among the parts; and texts with IntToStr among their parts
    // and characters past ASCII.
    {"concatenation statements through var parameters, with characters and numbers",
     "var s, u, w: string; a: AnsiString; c, e: Char; h: WideChar; i: Integer;\n"
     "procedure Add(var t: string; k: Integer);\nbegin\n  t := t + c + h + 'x' + u;\n"
     "  if k mod 500 = 0 then t := t + e + IntToStr(k);\nend;\nbegin\n  c := '<';\n  e := Chr(233);\n"
     "  h := #$263A;\n  u := 'ab';\n  for i := 1 to 3000 do\n  begin\n    Add(s, i);\n    w := s;\n"
     "    s := s + u + s;\n    a := u + c + IntToStr(i) + e + u;\n    w := 'x' + IntToStr(i) + c + w;\n"
     "    u := w + c + IntToStr(i mod 7) + h;\n    if Length(u) > 20 then u := Copy(u, 10, 12);\n"
     "    if Length(s) > 200 then s := Copy(s, 100, 90);\n    if i mod 1000 = 0 then\n    begin\n"
     "      echo(w);\n      echo(s);\n      echo(a);\n      echo(u);\n    end;\n  end;\nend.",
     ""},
    // An accumulation with IntToStr among its parts and, after the call, its own variable
    // through a var parameter: read as it was before the statement.
    {"an accumulation reading its own variable through a var parameter after a call",
     "var s: string; i: Integer;\nprocedure Add(var r: string; k: Integer);\nbegin\n"
     "  s := s + '<' + IntToStr(k) + r + '>';\nend;\nbegin\n  for i := 1 to 3000 do\n  begin\n    Add(s, i);\n"
     "    if Length(s) > 60 then s := Copy(s, 40, 12);\n    if i mod 1000 = 0 then echo(s);\n  end;\n"
     "  echo(IntToStr(Length(s)));\nend.",
     ""},
    // A surrogate pair split between two parts of a text built into an 8-bit variable,
    // the last part ending in a first half too: converted as the whole text is.
    {"a surrogate pair split between the parts of a text built into an 8-bit variable",
     "var a, b, c: string; d: AnsiString; i, n: Integer;\nbegin\n  a := 'x' + #$D83D;\n  b := #$DE00 + 'y';\n"
     "  c := 'z' + #$D83D;\n  for i := 1 to 3000 do\n  begin\n    d := a + b + c;\n    n := n + Length(d);\n  end;\n"
     "  echo(IntToStr(n) + ' ' + IntToStr(Length(d)));\nend.",
     ""},
    // One-part appends of 8-bit literals (ASCII and not) to a text, Copy and Pos reading
    // a long text in place, with arguments outside it, Delete and Insert on a text that
    // another variable holds too, and on one that is its own source.
    {"appends of 8-bit literals, Copy, Pos, Delete and Insert on a long text",
     "var s, t, u: string; a, c: AnsiString; i, p, n: Integer;\nbegin\n  for i := 1 to 3000 do\n  begin\n    s := s + 'ab';\n"
     "    if i mod 700 = 0 then\n    begin\n      s := s + '\xc3\xa9t\xc3\xa9';\n      u := s;\n      s := s + 'cd';\n"
     "      echo(Copy(u, Length(u) - 4, 99));\n      Delete(u, 2, 3);\n      t := u;\n      Insert('<\xc3\xa9>', u, 4);\n"
     "      Delete(u, Length(u) - 2, 9);\n      Insert(u, u, 3);\n      a := 'xyz' + IntToStr(i);\n      c := a;\n"
     "      Delete(a, 2, 1);\n      Insert(a, a, 2);\n      Insert('-', c, 99);\n      Delete(c, 0, 1);\n"
     "      echo(Copy(u, 1, 12) + ' ' + Copy(t, 1, 6) + ' ' + a + ' ' + c);\n    end;\n    t := Copy(s, i, 3) + Copy(s, -5, 2) + Copy(s, Length(s) + 1, 4) + Copy(s, 2, -1);\n"
     "    p := Pos('ab\xc3\xa9', s) + Pos(t, s) + Pos('', s) + Pos(s + 'x', s);\n    n := n + p + Length(t);\n  end;\n"
     "  echo(IntToStr(n) + ' ' + IntToStr(Length(s)) + ' ' + Copy(s, 1390, 9));\n  n := n div (p - p);\nend.",
     "divide by Zero"},
    {"errors in the middle of a concatenation statement",
     "var s: string; i: Integer; d: Double;\nbegin\n  for i := 1 to 3000 do\n  begin\n    try\n"
     "      s := s + '<' + IntToStr(1000 div (i mod 700)) + '>';\n    except\n      s := s + '!';\n    end;\n"
     "    if Length(s) > 300 then s := Copy(s, 200, 150);\n  end;\n  echo(s);\n  d := 1.0e300;\n"
     "  s := s + '<' + IntToStr(Trunc(d)) + '>';\nend.",
     "Math error"},
    // Number statements run as blocks with their temporaries in registers; a failure in
    // the middle must find the temporaries on the stack as the plain interpreter left them.
    {"division by zero in the middle of an expression, handled and not",
     "var i, y, z: Integer; d: Double;\nbegin\n  for i := 3000 downto -5 do\n  begin\n    try\n"
     "      y := y + (i * 3) - (1000 div (i mod 997)) + (i xor 5) * 2;\n"
     "      d := d * 0.5 + y / 3 - (i mod 13);\n    except\n      z := z + 1;\n    end;\n  end;\n"
     "  echo(IntToStr(y) + ' ' + IntToStr(z) + ' ' + IntToStr(Round(d)));\n"
     "  y := (y + 1) * (100 mod (z - z));\nend.",
     "divide by Zero"},
    {"the one overflowing quotient in the middle of an expression",
     "var i, m, x: Integer;\nbegin\n  m := -2147483647 - 1;\n  for i := 3000 downto -1 do\n"
     "    x := x + (m div (i * 2 - 1)) * 3 + 1;\n  echo(IntToStr(x));\nend.",
     ""},
    {"element indexes out of range inside number statements",
     "var a: array of Integer; f: array of Boolean; q: array[0..3] of Byte; i, s: Integer; b: ShortInt;\n"
     "begin\n  SetArrayLength(a, 10);\n  SetArrayLength(f, 10);\n  b := 0;\n  for i := 0 to 3000 do\n  begin\n"
     "    a[i mod 10] := a[i mod 10] + i * 2;\n    f[i mod 7] := a[i mod 10] > 50;\n    if f[i mod 9] then s := s + 1;\n"
     "    q[i mod 4] := q[(i + 1) mod 4] + 7;\n    b := b + 1;\n    if i = 2990 then s := s + a[b];\n  end;\n"
     "  echo(IntToStr(s));\nend.",
     "Out Of Range"},
    {"wrap-around and mixed integer kinds",
     "var i, x: Integer; c: Cardinal; b: Byte; s8: ShortInt; t: Boolean; d: Double;\nbegin\n"
     "  x := 1; c := 4000000000; b := 250; s8 := 120;\n  for i := -1500 to 1500 do\n  begin\n"
     "    x := x * 1103515245 + 12345;\n    c := c + Cardinal(i) * 3;\n    b := b + 3;\n    s8 := s8 + b;\n"
     "    t := (c >= i) or (x < c) and (b <= 200) xor (s8 > i);\n    if t then x := x xor i;\n"
     "    c := c div 7 + c mod 11 + (c shr 3) - (c shl 2);\n    x := x shr 1 + (x shl 3) - (x mod 5);\n"
     "    d := d + i / 7 + c - x + b * 0.25 - s8;\n    if d > 1.0e12 then d := d / 1000;\n    if (i < d) and (b > i) then Inc(b);\n"
     "  end;\n  echo(IntToStr(x) + ' ' + IntToStr(c) + ' ' + IntToStr(b) + ' ' + IntToStr(s8) + ' ' + IntToStr(Round(d)));\n"
     "end.",
     ""},
    {"number statements in a function with parameters and locals",
     "function F(n: Integer; d: Double): Double;\nvar k: Integer; acc: Double;\nbegin\n  acc := 0;\n"
     "  for k := 1 to n do\n    acc := acc + d * k - (k mod 3) / 2;\n  Result := acc + 1000 div (n - 1990);\nend;\n"
     "var i: Integer; t: Double;\nbegin\n  for i := 1 to 3000 do\n    t := t + F(i mod 50 + 1950, 0.5);\n"
     "  echo(IntToStr(Round(t)));\nend.",
     "divide by Zero"},
    {"calls: var parameters, results by reference, recursion, procedures not yet translated",
     "procedure Swap(var a, b: Integer);\nvar t: Integer;\nbegin\n  t := a;\n  a := b;\n  b := t;\nend;\n"
     "function Fib(n: Integer): Integer;\nbegin\n  if n < 2 then Result := n else Result := Fib(n - 1) + Fib(n - 2);\nend;\n"
     "function Late(n: Integer): Integer;\nbegin\n  Result := n * 3;\nend;\n"
     "var i, x, y, g: Integer; s: string;\nbegin\n  x := 1;\n  y := 2;\n"
     "  for i := 1 to 3000 do\n  begin\n    Swap(x, y);\n    if i mod 100 = 0 then g := g + Fib(i mod 13);\n"
     "    if i > 2990 then g := g + Late(i);\n  end;\n  echo(IntToStr(x) + ' ' + IntToStr(y) + ' ' + IntToStr(g));\nend.",
     ""},
    {"an error two calls deep, at the callee's position",
     "function Inner(n: Integer): Integer;\nbegin\n  Result := 7;\n  Result := Result div (n - 2500);\nend;\n"
     "function Outer(n: Integer): Integer;\nbegin\n  Result := Inner(n) + 1;\nend;\n"
     "var i, x: Integer;\nbegin\n  for i := 1 to 3000 do\n    x := x + Outer(i);\nend.",
     "divide by Zero"},
    {"runaway recursion runs out of stack in the middle of a call",
     "function Down(n: Integer): Integer;\nbegin\n  if n = 0 then Result := 0 else Result := Down(n + 1) + 1;\nend;\n"
     "var x: Integer;\nbegin\n  x := Down(1);\nend.",
     "Out Of Stack Range"},
    {"a host routine pauses the debug executer inside a nested call",
     "var i, n: Integer;\nprocedure Inner;\nbegin\n  n := n + 1;\n  if n = 2500 then pause;\nend;\n"
     "procedure Outer;\nbegin\n  Inner;\n  n := n + 0;\nend;\n"
     "begin\n  for i := 1 to 3000 do\n    Outer;\n  echo(IntToStr(n));\nend.",
     ""},
    // Without a listener, blocks run on from one statement to the next and around loops;
    // an index that fails inside a statement leaves the temporaries as pushed so far.
    {"blocks across statements and loops, a failing index before a temporary is filled",
     "var a: array of Integer; i, j, s, t: Integer; d: Double;\nbegin\n  SetArrayLength(a, 8);\n"
     "  for i := 0 to 3000 do\n  begin\n    j := i mod 9;\n    try\n"
     "      s := s + (i * 2) - a[j] * (a[(j + 1) mod 8] - 3);\n      t := t + a[j];\n    except\n"
     "      t := t - 1;\n    end;\n    a[i mod 8] := a[i mod 8] + i mod 5;\n    d := d + s / 3.0;\n"
     "    while j > 0 do\n      j := j - 2;\n    s := s + j;\n  end;\n"
     "  echo(IntToStr(s) + ' ' + IntToStr(t) + ' ' + IntToStr(Round(d)));\n  s := s + a[j + 100];\nend.",
     "Out Of Range"},
    // Call sequences (parameter cells, their fills, the result's reference, the call) run
    // as one step where the frame is as first seen; else one by one.
    {"calls: results and parameters of other types, arguments computed in place, nested calls",
     "function Half(d: Double; b: Byte): Double;\nbegin\n  Result := d / 2 + b;\nend;\n"
     "function Tag(s: string; c: Char; n: Cardinal): string;\nbegin\n  Result := s + c + IntToStr(n);\nend;\n"
     "function Big(x: Int64; k: Integer): Int64;\nbegin\n  Result := x * 3 + k;\nend;\n"
     "function Add(a, b: Integer): Integer;\nvar t: Integer;\nbegin\n  t := a;\n  Result := t + b;\nend;\n"
     "function Flag(n: Integer): Boolean;\nbegin\n  Result := n mod 3 = 0;\nend;\n"
     "var i, k, m: Integer; d: Double; s: string; x: Int64; b: Boolean;\nbegin\n"
     "  for i := 1 to 3000 do\n  begin\n    d := Half(d + i, i mod 7);\n    k := Add(Add(i * 3 + 1, i shl 2), Add(k, -i) xor 5);\n"
     "    m := Add(m, 1) - Add(0, 0);\n    x := Big(x mod 1000000, i);\n    b := Flag(i) or b;\n"
     "    if i mod 1000 = 0 then s := Tag(s, 'x', i);\n  end;\n"
     "  echo(IntToStr(Round(d)) + ' ' + IntToStr(k) + ' ' + IntToStr(m) + ' ' + IntToStr(x) + ' ' + s);\nend.",
     ""},
    {"references passed on: globals, array elements and locals, through var parameters",
     "procedure Inc2(var v: Integer; by: Integer);\nbegin\n  v := v + by;\nend;\n"
     "procedure Twice(var v: Integer);\nvar l: Integer;\nbegin\n  Inc2(v, 1);\n  Inc2(v, 2);\n  l := v;\n  Inc2(l, 5);\n"
     "  v := v + l mod 3;\nend;\n"
     "var a: array of Integer; g, i: Integer;\nbegin\n  SetArrayLength(a, 4);\n"
     "  for i := 1 to 3000 do\n  begin\n    if i mod 2 = 0 then Twice(g) else Twice(a[i mod 4]);\n"
     "    if i mod 500 = 0 then SetArrayLength(a, 4 + i div 500);\n  end;\n"
     "  echo(IntToStr(g) + ' ' + IntToStr(a[0]) + ' ' + IntToStr(a[3]));\nend.",
     ""},
    {"division by zero while filling a parameter",
     "function Id(n: Integer): Integer;\nbegin\n  Result := n;\nend;\n"
     "var i, x: Integer;\nbegin\n  for i := 3000 downto 0 do\n    x := x + Id(1000 div i);\n  echo(IntToStr(x));\nend.",
     "divide by Zero"},
    {"runaway recursion with several parameters runs out of stack in the middle of a call sequence",
     "function Deep(a: Integer; d: Double; var r: Integer; b: Byte): Integer;\nvar l: Integer;\nbegin\n"
     "  l := a + b;\n  r := r + 1;\n  Result := Deep(l + 1, d * 2, r, b) + 1;\nend;\n"
     "var r: Integer;\nbegin\n  echo(IntToStr(Deep(1, 0.5, r, 3)));\nend.",
     "Out Of Stack Range"},
    {"an error in a callee reached through a call sequence, handled in the caller",
     "function Inv(n, k: Integer): Integer;\nbegin\n  Result := k div n;\nend;\n"
     "var i, x, e: Integer;\nbegin\n  for i := -3000 to 3000 do\n  begin\n    try\n      x := x + Inv(i mod 1500, i);\n"
     "    except\n      e := e + 1;\n    end;\n  end;\n  echo(IntToStr(x) + ' ' + IntToStr(e));\nend.",
     ""},
    {"blocks through var parameters into array elements and record fields",
     "type TR = record X: Integer; Y: Double; end;\n"
     "procedure Acc(var t: Integer; var d: Double; n: Integer);\nvar k: Integer;\nbegin\n"
     "  for k := 1 to n do\n  begin\n    t := t + k * 2;\n    d := d + t / 4;\n  end;\nend;\n"
     "var a: array of Integer; r: TR; i: Integer; z: Double;\nbegin\n  SetArrayLength(a, 4);\n"
     "  for i := 1 to 3000 do\n  begin\n    Acc(a[i mod 4], z, i mod 7);\n    Acc(r.X, r.Y, 3);\n"
     "    if z > 1.0e9 then z := z / 1000;\n  end;\n"
     "  echo(IntToStr(a[0] + a[1] + a[2] + a[3]) + ' ' + IntToStr(r.X) + ' ' + IntToStr(Round(z + r.Y)));\n"
     "  Acc(a[9], z, 1);\nend.",
     "Out Of Range"},
    // Calls and returns run inside the chain of blocks: one pop after a call, a call as
    // a function's first statement, an empty procedure, recursion deeper than the callers
    // the chain keeps track of.
    {"calls in the chain: one pop, a call first, an empty procedure, deep recursion",
     "procedure Bump(var n: Integer);\nbegin\n  n := n + 1;\nend;\n"
     "procedure Nothing;\nbegin\nend;\n"
     "function Depth(d: Integer): Integer;\nbegin\n  if d = 0 then Result := 0 else Result := Depth(d - 1) + 1;\nend;\n"
     "function First(k: Integer): Integer;\nbegin\n  Result := Depth(k mod 80);\n  Bump(Result);\nend;\n"
     "var i, n, s: Integer;\nbegin\n  for i := 1 to 2000 do\n  begin\n    Bump(n);\n    Nothing;\n"
     "    s := s + First(i);\n  end;\n  echo(IntToStr(n) + ' ' + IntToStr(s));\n  s := s div (n - 2000);\nend.",
     "divide by Zero"},
    // A callee's first block runs at once on the cells its call just pushed: value, var
    // (a global and a local) and result cells, recursion at alternating depths, and an
    // error in that block.
    {"a callee's first block on the cells its call pushed",
     "var g: Integer; x: Double;\n"
     "function Scale(a: Integer; var b: Integer; f: Double): Double;\nbegin\n  b := b + a * 2;\n"
     "  Result := f * a + b;\nend;\n"
     "function Half(a: Integer): Integer;\nbegin\n  Result := 100 div a;\nend;\n"
     "function Walk(d: Integer; var t: Integer): Integer;\nbegin\n  t := t + d;\n"
     "  if d > 0 then Result := Walk(d - 1, t) + Walk(d div 2 - 1, t) else Result := 1;\nend;\n"
     "var i, s, t: Integer;\nbegin\n  s := Walk(12, t);\n  for i := 1 to 3000 do\n  begin\n"
     "    x := x + Scale(i and 7, g, 0.5);\n    Scale(1, t, 0.0);\n    s := s + Half(i and 31 + 1);\n"
     "    if i = 2990 then echo(IntToStr(g) + ' ' + IntToStr(Round(x)) + ' ' + IntToStr(s) + ' ' + IntToStr(t));\n"
     "    s := s + Half(3000 - i);\n  end;\nend.",
     "divide by Zero"},
    // A block that starts inside a loop's body (after a call returns there) goes on across
    // the jump back into the loop's test; the test fails there at last.
    {"a loop's test inside the block of its body",
     "var i, k, s: Integer;\nprocedure Bump(var n: Integer);\nbegin\n  n := n + 1;\nend;\n"
     "begin\n  for i := 1 to 300 do\n  begin\n    Bump(s);\n    s := s + i;\n  end;\n  echo(IntToStr(s));\n"
     "  k := 0;\n  while 100 div (k - 60) < 1000 do\n  begin\n    Bump(s);\n    k := k + 1;\n  end;\n"
     "  echo(IntToStr(s));\nend.",
     "divide by Zero"},
    // Elements at computed indexes and fields of elements, read and written through the
    // reference the compiler makes for them: dynamic and static arrays, of numbers and of
    // records, then each failing where the plain interpreter fails.
    {"records in a dynamic array updated at computed indexes, then one past the end",
     "type TBody = record x, v: Double; n: Integer; end;\n"
     "var b: array of TBody; i, k: Integer; s: Double;\nbegin\n  SetArrayLength(b, 8);\n"
     "  for i := 0 to 3000 do\n  begin\n    k := (i * 3) mod 8;\n    b[k].x := b[k].x + 0.5 * b[k].v + i;\n"
     "    b[k].v := b[(k + 1) mod 8].n * 0.25 - 1.0;\n    b[k].n := b[k].n + k;\n  end;\n"
     "  for i := 0 to 7 do s := s + b[i].x + b[i].n;\n  echo(IntToStr(Round(s)));\n"
     "  for i := 0 to 3000 do\n    b[i * 2 div 700].n := i;\nend.",
     "Out Of Range"},
    {"integers of a static array at computed indexes, then one past the end",
     "var code: array[0..15] of Integer; pc, i, acc: Integer;\nbegin\n"
     "  for i := 0 to 15 do code[i] := i * 7 mod 5;\n  for i := 1 to 3000 do\n  begin\n    pc := i mod 4;\n"
     "    acc := acc + code[pc * 4] * code[pc * 4 + 1] - code[pc * 4 + 3];\n    code[pc * 4 + 2] := acc and 255;\n"
     "  end;\n  echo(IntToStr(acc) + ' ' + IntToStr(code[2]));\n"
     "  for i := 0 to 3000 do\n    acc := acc + code[i div 180 + 1];\nend.",
     "Out Of Range"},
    {"a field of an element of a nil array",
     "type TCell = record a, b: Integer; end;\n"
     "var c: array of TCell; i, n: Integer;\nbegin\n  SetArrayLength(c, 3);\n"
     "  for i := 0 to 3000 do\n  begin\n    c[i mod 3].a := c[i mod 3].a + i;\n    n := n + c[(i + 1) mod 3].a;\n"
     "    if i = 2500 then\n    begin\n      echo(IntToStr(n));\n      SetArrayLength(c, 0);\n    end;\n  end;\nend.",
     "Out Of Range"},
    // A failure after the reference was made and before its element is written: the plain
    // interpreter goes on with the reference as made; caught, the loop goes on.
    {"a failure while a reference to an element is held",
     "type TBody = record x: Double; n: Integer; end;\n"
     "var b: array of TBody; f: array[0..3] of TBody; i, k: Integer;\nbegin\n  SetArrayLength(b, 4);\n"
     "  for i := 2000 downto -3 do\n  begin\n    k := (i + 4) mod 4;\n    try\n"
     "      b[k].n := b[k].n + 1000 div i;\n      f[k].x := f[k].x + 100 div i;\n    except\n"
     "      echo('caught ' + IntToStr(i));\n    end;\n  end;\n"
     "  echo(IntToStr(b[0].n + b[1].n + b[2].n + b[3].n) + ' ' + IntToStr(Round(f[1].x)));\n"
     "  b[2].n := b[3].n div (k - k);\nend.",
     "divide by Zero"},
    // A static array in a record in a dynamic array, a var parameter's array, and an
    // index past the end of the innermost one (the reference made up to it is handed on).
    {"a static array in records of a dynamic array, and a var parameter's array",
     "type TRow = record v: array[0..3] of Integer; s: Double; end;\n"
     "procedure Add(var a: array of Integer; k: Integer);\nbegin\n  a[k mod 3] := a[k mod 3] + k;\nend;\n"
     "var r: array of TRow; w: array of Integer; i, j: Integer;\nbegin\n  SetArrayLength(r, 5);\n"
     "  SetArrayLength(w, 3);\n  for i := 0 to 3000 do\n  begin\n    j := i mod 4;\n"
     "    r[i mod 5].v[j] := r[i mod 5].v[j] + r[(i + 1) mod 5].v[3 - j] + 1;\n"
     "    r[i mod 5].s := r[i mod 5].s + j * 0.5;\n    Add(w, i);\n  end;\n"
     "  echo(IntToStr(r[1].v[2]) + ' ' + IntToStr(Round(r[4].s)) + ' ' + IntToStr(w[2]));\n"
     "  for i := 0 to 3000 do\n    r[i mod 5].v[i div 700] := i;\nend.",
     "Out Of Range"},
    // Arrays of Booleans passed down a recursion as var parameters, tested with `not`
    // (of Booleans, and of an integer), their elements referred to through the var
    // parameter; a var parameter that refers to an element of an array of arrays (its
    // reference keeps that array's block); then an index past the end through a var
    // parameter.
    {"var parameters' arrays under `not` in a recursion, then an index past the end",
     "type TFlags = array of Boolean;\nvar cols, d: TFlags; rows: array of TFlags; n, hits: Integer;\n"
     "procedure Place(row: Integer; var c, dd: TFlags);\nvar k, m: Integer;\nbegin\n"
     "  if row = n then begin hits := hits + 1; Exit; end;\n  for k := 0 to n - 1 do\n"
     "    if not c[k] and not dd[row + k] then\n    begin\n      c[k] := True; dd[row + k] := True;\n"
     "      m := k; m := not m; if not (m < 0) then hits := hits + 1000;\n"
     "      Place(row + 1, c, dd);\n      c[k] := False; dd[row + k] := False;\n    end;\nend;\n"
     "procedure Mark(var f: TFlags; k: Integer);\nbegin\n  f[k] := not f[k];\nend;\n"
     "var i: Integer;\nbegin\n  n := 6;\n  SetArrayLength(cols, n);\n  SetArrayLength(d, 2 * n);\n"
     "  Place(0, cols, d);\n  SetArrayLength(rows, 3);\n  for i := 0 to 2 do SetArrayLength(rows[i], 4);\n"
     "  for i := 0 to 3000 do\n  begin\n    Mark(rows[i mod 3], i mod 4);\n    Mark(cols, i mod n);\n  end;\n"
     "  echo(IntToStr(hits));\n  if rows[1][2] then echo('set');\n"
     "  for i := 0 to 3000 do\n    Mark(d, i div 250);\nend.",
     "Out Of Range"},
    // Elements of dynamic arrays passed by value: records holding texts and Integers, from
    // a global array and a local one, by Integer and Cardinal indexes and a constant; the
    // texts changed between the calls; then an index below the array.
    {"array elements passed by value, records with texts among them, then an index out of range",
     "type TTask = record name: string; prio: Integer; end;\n"
     "function Key(const t: TTask; w: Integer): Integer;\nbegin\n  Result := t.prio * w + Length(t.name);\nend;\n"
     "procedure Walk(var total: Integer);\nvar loc: array of TTask; k: Cardinal; i: Integer;\nbegin\n"
     "  SetArrayLength(loc, 4);\n  for i := 0 to 3 do begin loc[i].name := 'L' + IntToStr(i); loc[i].prio := i; end;\n"
     "  for i := 0 to 3000 do\n  begin\n    k := i mod 4;\n    total := total + Key(loc[k], i) + Key(loc[2], 1);\n"
     "    if k = 3 then loc[k].name := loc[k].name + 'y';\n    if Length(loc[k].name) > 9 then loc[k].name := 'L';\n  end;\nend;\n"
     "var a: array of TTask; b: array of Integer; i, j, n: Integer;\nbegin\n"
     "  SetArrayLength(a, 10);\n  SetArrayLength(b, 10);\n"
     "  for i := 0 to 9 do begin a[i].name := 'n' + IntToStr(i); a[i].prio := i * 3; b[i] := i; end;\n"
     "  Walk(n);\n  for i := 3000 downto -1 do\n  begin\n    j := i mod 10;\n    n := n + Key(a[j], b[j]);\n"
     "    if i mod 7 = 0 then a[j].name := a[j].name + 'x';\n    if Length(a[j].name) > 20 then a[j].name := 'n';\n"
     "    if i = 1 then echo(IntToStr(n) + ' ' + a[3].name);\n  end;\nend.",
     "Out Of Range"},
    // Elements passed by value at computed indexes (records holding texts, Integers, and
    // texts of a static array): indexes of a local Integer, a Cardinal, a global and a var
    // parameter, by constants and variables, through div and mod, nested (one computed in
    // two temporaries); an array that is a var parameter; the texts changed between the
    // calls; then an index past the end.
    {"array elements at computed indexes passed by value, then an index past the end",
     "type TTask = record name: string; prio: Integer; end;\nTTasks = array of TTask;\n"
     "var names: array[0..7] of string;\n"
     "function Key(const t: TTask; w: Integer): Integer;\nbegin\n  Result := t.prio * w + Length(t.name);\nend;\n"
     "function Twice(n: Integer): Integer;\nbegin\n  Result := n * 2;\nend;\n"
     "function Len(const s: string; w: Integer): Integer;\nbegin\n  Result := Length(s) * w;\nend;\n"
     "procedure Scan(var xs: TTasks; var acc: Integer);\nvar q: Integer;\nbegin\n"
     "  for q := 0 to 300 do acc := acc + Key(xs[(q and 3) + 1], 1) + Len(names[(q + 3) and 7], q);\nend;\n"
     "procedure Walk(var total: Integer);\n"
     "var loc: array of TTask; nums: array of Integer; k: Cardinal; i, j: Integer;\nbegin\n"
     "  SetArrayLength(loc, 8);\n  SetArrayLength(nums, 8);\n"
     "  for i := 0 to 7 do begin loc[i].name := 'L' + IntToStr(i); loc[i].prio := i; nums[i] := i * i; end;\n"
     "  for i := 0 to 3000 do\n  begin\n    k := i mod 4; j := i mod 3;\n"
     "    total := total + Key(loc[(i and 3) + 1], i) + Key(loc[k * 2 + 1], 1) + Key(loc[j + i mod 5], j);\n"
     "    total := total + Twice(nums[7 - j]) + Key(loc[(total and 3) + 4], 2) + Key(loc[i div 3 mod 8], 1);\n"
     "    if k = 3 then loc[k + 1].name := loc[k + 1].name + 'y';\n"
     "    if Length(loc[k + 1].name) > 9 then loc[k + 1].name := 'L';\n  end;\nend;\n"
     "var a: array of TTask; i, j, n: Integer;\nbegin\n"
     "  SetArrayLength(a, 10);\n"
     "  for i := 0 to 9 do begin a[i].name := 'n' + IntToStr(i); a[i].prio := i * 3; end;\n"
     "  for i := 0 to 7 do names[i] := StringOfChar('s', i);\n"
     "  Walk(n);\n  Scan(a, n);\n  for i := 3000 downto 0 do\n  begin\n    if i = 0 then j := 20;\n"
     "    if i mod 5 = 0 then names[i mod 8] := names[i mod 8] + 't';\n"
     "    n := n + Len(names[(i * 3) mod 8], 1);\n"
     "    n := n + Key(a[i mod 10 + j], (n and 7) + 1) + Key(a[(n and 7) + 2], 1);\n"
     "    if i mod 7 = 0 then a[(i + 1) mod 10].name := a[(i + 1) mod 10].name + 'x';\n"
     "    if Length(a[i mod 10].name) > 20 then a[i mod 10].name := 'n';\n"
     "    if i = 1 then echo(IntToStr(n) + ' ' + a[3].name);\n  end;\nend.",
     "Out Of Range"},
    // Records passed by value, as const and as var parameters (a global, a local, an
    // element of an array of records), a record result, a record with a text (copied as
    // texts are), fields read and written in the callee; then a field that divides by zero.
    {"record parameters and results, their fields in the callee, then a division by zero",
     "type TVec = record x, y, z: Integer; end;\nTNamed = record v: TVec; s: string; end;\n"
     "function Make(x, y, z: Integer): TVec;\nbegin\n  Result.x := x; Result.y := y; Result.z := z;\nend;\n"
     "function Dot(const p, q: TVec): Integer;\nbegin\n  Result := p.x * q.x + p.y * q.y + p.z * q.z;\nend;\n"
     "procedure AddTo(var acc: TVec; v: TVec);\nbegin\n  acc.x := (acc.x + v.x) mod 1009;\n"
     "  acc.y := acc.y + v.y div v.z;\nend;\n"
     "procedure Swap(var p, q: Integer);\nvar t: Integer;\nbegin\n  t := p; p := q; q := t;\nend;\n"
     "function Len(n: TNamed): Integer;\nbegin\n  Result := Length(n.s) + n.v.x;\nend;\n"
     "var a, b, c: TVec; arr: array of TVec; nm: TNamed; i, s, lo, hi: Integer;\nbegin\n"
     "  SetArrayLength(arr, 3);\n  a := Make(1, 2, 3);\n  nm.s := 'ab';\n  for i := 1 to 3000 do\n  begin\n"
     "    b := Make(i mod 17, i mod 13, i mod 7 + 1);\n    s := (s + Dot(a, b)) mod 100003;\n    AddTo(c, b);\n"
     "    AddTo(arr[i mod 3], b);\n    lo := c.x; hi := c.y;\n    if lo > hi then Swap(lo, hi);\n"
     "    nm.v := b;\n    s := s + Len(nm) + lo;\n  end;\n"
     "  echo(IntToStr(s) + ' ' + IntToStr(c.x) + ' ' + IntToStr(c.y) + ' ' + IntToStr(arr[1].x));\n"
     "  for i := 1 to 3000 do\n  begin\n    b := Make(i, i, 2000 - i);\n    AddTo(c, b);\n  end;\nend.",
     "divide by Zero"},
    // Arguments computed with div and mod by constants (negative values, Cardinals, by
    // -1), then a division by a variable that is zero in an argument.
    {"arguments divided by constants, then by a zero variable",
     "function F(a, b, c: Integer; u: Cardinal): Integer;\nbegin\n  Result := a * 7 + b * 3 + c + Integer(u mod 1000);\nend;\n"
     "var i, s, z: Integer; u: Cardinal;\nbegin\n  for i := 3000 downto -3000 do\n  begin\n    u := i * 77777;\n"
     "    s := (s + F(i mod 17, i div 5, i div -1, u div 3 + u mod 7)) mod 1000003;\n  end;\n"
     "  echo(IntToStr(s));\n  for i := 3000 downto 0 do\n    s := s + F(i, 1000 div (i - z), 0, 0);\nend.",
     "divide by Zero"},
    // Var arguments made of elements and fields (to host routines and to script ones),
    // arrays passed by value to a host routine, an array resized while a var argument
    // refers into its old block; then an element past the end as a var argument.
    {"var arguments of elements and fields, arrays by value, then one past the end",
     "type TNode = record value: Integer; kids: array of Integer; end;\n"
     "var nodes: array of TNode; grid: array[0..3] of TNode; i, k, s: Integer;\n"
     "procedure Bump(var n: Integer; d: Integer);\nbegin\n  n := n + d;\nend;\n"
     "procedure Grow(var n: Integer);\nbegin\n  SetArrayLength(nodes, GetArrayLength(nodes) + 1);\n  n := n + 7;\nend;\n"
     "begin\n  SetArrayLength(nodes, 5);\n  for i := 1 to 3000 do\n  begin\n    k := i mod 5;\n"
     "    SetArrayLength(nodes[k].kids, i mod 4 + 1);\n    nodes[k].kids[i mod 4] := i;\n"
     "    Bump(nodes[k].value, GetArrayLength(nodes[k].kids));\n    Bump(nodes[k].kids[0], 1);\n"
     "    Bump(grid[i mod 4].value, k);\n    SetArrayLength(grid[i mod 4].kids, k);\n"
     "    s := (s + nodes[(k + 1) mod 5].value + GetArrayLength(grid[(i + 1) mod 4].kids)) mod 100003;\n  end;\n"
     "  Grow(nodes[2].value);\n  echo(IntToStr(s) + ' ' + IntToStr(nodes[2].value) + ' ' + IntToStr(GetArrayLength(nodes)));\n"
     "  for i := 0 to 3000 do\n    SetArrayLength(nodes[i div 500].kids, 2);\nend.",
     "Out Of Range"},
    // Recursion through var parameters until the stack runs out, at the same depth.
    {"recursion with var parameters to the end of the stack",
     "var a: array of Boolean; depth: Integer;\n"
     "procedure Down(var f: array of Boolean; var n: Integer);\nbegin\n  n := n + 1;\n"
     "  if not f[n mod 4] then f[n mod 4] := n mod 3 = 0;\n  Down(f, n);\nend;\n"
     "begin\n  SetArrayLength(a, 4);\n  Down(a, depth);\nend.",
     "Out Of Stack Range"},
    {"a host routine stops the run",
     "var i, n: Integer;\nprocedure Count;\nbegin\n  n := n + 1;\n  if n = 2500 then halt;\nend;\n"
     "begin\n  for i := 1 to 3000 do\n  begin\n    Count;\n    if n >= 2500 then echo(IntToStr(n));\n  end;\n"
     "  echo('end');\nend.",
     ""},
};

} // namespace

// Each run-time error on both paths: same text, procedure and position; the same
// output and line events; and OnLine fires for every instruction on both.
TEST(Translation, BehavesExactlyAsThePlainInterpreter)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ExpectAlikeUnderEveryHook(c.source, c.error, [&](const Outcome& plain, Hook hook) {
            EXPECT_FALSE(plain.translated);
            EXPECT_EQ(plain.hooks == 0, hook == Hook::None);
            EXPECT_FALSE(plain.rows.empty());
        });
        ExpectAlikeWithoutListener(c.source, c.error);
    }
}

// Appending in place must never show through another holder of the same string.
TEST(Translation, AppendsLeaveSharedStringsAlone)
{
    const auto out = vesk::test::RunEcho(
        "var a, b, c: string; i: Integer;\nbegin\n  for i := 1 to 3000 do\n  begin\n"
        "    a := 'x';\n    b := a;\n    b := b + 'y';\n    c := b;\n    b := b + b;\n    a := a + 'zz';\n  end;\n"
        "  echo(a); echo(b); echo(c);\nend.");
    EXPECT_EQ(out, (std::vector<std::string>{"xzz", "xyxy", "xy"}));
}

// The statement-granular hook is seen by every host routine (one statement may call
// several) and after every jump back, so a hook that stops the run stops even a loop
// without a statement inside, on both paths.
TEST(Translation, StatementHookRunsBeforeHostCallsAndAfterJumpsBack)
{
    for (bool translate : {false, true}) {
        SCOPED_TRACE(translate);
        EchoHost h("var i, n: Integer;\nbegin\n  for i := 1 to 3000 do\n"
                   "    n := n + probe(i) * 2 + probe(i + 1);\n  echo(IntToStr(n));\n"
                   "  for i := 1 to 100000000 do ;\n  echo('end');\nend.");
        bool flag = false;
        int calls = 0, seen = 0;
        h.ps.OnCompile = [&, echo = h.ps.OnCompile](TPSScript* s) {
            echo(s);
            s->AddMethodEx("function probe(i: Integer): Integer;", std::function<std::int32_t(std::int32_t)>([&](std::int32_t) {
                               ++calls;
                               seen += flag;
                               flag = false;
                               return 1;
                           }));
        };
        ASSERT_TRUE(h.ps.Compile());
        h.ps.Exec().SetTranslation(translate);
        int after = 0;
        // 1,000 hooks after the last probe: inside the empty loop, which would otherwise
        // run to its end and echo.
        h.ps.OnLine = [&](TPSScript* s) {
            flag = true;
            if (calls == 6000 && ++after == 1000)
                s->Exec().Stop();
        };
        h.ps.OnLineAtStatements = true;
        EXPECT_TRUE(h.ps.Execute());
        EXPECT_EQ(calls, 6000);
        EXPECT_EQ(seen, 6000);
        ASSERT_EQ(h.out.size(), 1u);
        EXPECT_EQ(h.out[0], u"9000");
        EXPECT_EQ(h.ps.Exec().ProcTranslated(h.ps.Exec().MainProcNo()), translate);
    }
}

// A hook at statement starts only on request (the player's): it runs before the first
// instruction and before every host routine, and nowhere else while none is asked for,
// on both paths; the plain statement hook runs far more often.
TEST(Translation, RequestedLineHookRunsOnlyAtTheStartAndBeforeHostCalls)
{
    const char* source =
        "function Sq(n: Integer): Integer;\nbegin\n  Result := n * n;\nend;\n"
        "var i, j, n: Integer;\nbegin\n  for i := 1 to 3000 do\n  begin\n    for j := 1 to 10 do\n"
        "      n := (n + Sq(j)) mod 1000;\n    n := n + probe(i);\n  end;\n  echo(IntToStr(n));\nend.";
    std::u16string want;
    for (bool onRequest : {false, true})
        for (bool translate : {false, true}) {
            SCOPED_TRACE(std::string(onRequest ? "on request" : "statements") + (translate ? ", translated" : ""));
            EchoHost h(source);
            bool flag = false;
            int calls = 0, seen = 0, hooks = 0;
            h.ps.OnCompile = [&, echo = h.ps.OnCompile](TPSScript* s) {
                echo(s);
                s->AddMethodEx("function probe(i: Integer): Integer;",
                               std::function<std::int32_t(std::int32_t)>([&](std::int32_t) {
                                   ++calls;
                                   seen += flag;
                                   flag = false;
                                   return 1;
                               }));
            };
            ASSERT_TRUE(h.ps.Compile());
            h.ps.Exec().SetTranslation(translate);
            h.ps.OnLine = [&](TPSScript*) {
                flag = true;
                ++hooks;
            };
            h.ps.OnLineAtStatements = true;
            h.ps.OnLineOnRequest = onRequest;
            ASSERT_TRUE(h.ps.Execute()) << h.ps.ExecErrorToString();
            ASSERT_EQ(h.out.size(), 1u);
            if (want.empty())
                want = h.out[0];
            EXPECT_EQ(h.out[0], want);
            EXPECT_EQ(calls, 3000);
            EXPECT_EQ(seen, 3000); // every host routine sees the hook's flag
            // The start, each probe, IntToStr and echo.
            if (onRequest)
                EXPECT_EQ(hooks, 3003);
            else
                EXPECT_GT(hooks, 60000);
            EXPECT_EQ(h.ps.Exec().ProcTranslated(h.ps.Exec().MainProcNo()), translate);
        }
}

// Another thread asks for the hook (or pauses the debugger) while the script runs a
// long loop with no host call in it: the hook, or the paused wait, comes within the
// loop's next pass, on both paths and in every shape of loop, and ends the run there.
TEST(Translation, RequestFromAnotherThreadIsSeenInsideLoops)
{
    // Global: the variable (0 i, 1 n, 2 c) that is below Below unless the loop ran to its end.
    const struct {
        const char* name;
        const char* body;
        int global;
        std::int32_t below;
    } rows[] = {
        {"statements in a for loop",
         "  for i := 1 to 300000000 do\n  begin\n    n := n + i mod 7;\n    m := m xor n;\n  end;\n", 0, 300000000},
        {"empty for loop", "  for i := 1 to 300000000 do ;\n", 0, 300000000},
        {"while loop", "  while n < 600000000 do\n    n := n + 2;\n", 1, 600000000},
        {"repeat loop with a call", "  repeat\n    n := n + Sq(3);\n  until n > 900000000;\n", 1, 900000000},
        {"recursion without a loop", "  m := Fib(40);\n", 2, 331160281}, // the calls Fib(40) makes
    };
    const std::string head =
        "var i, n, c, m: Integer;\n"
        "function Sq(n: Integer): Integer;\nbegin\n  Result := n * n;\nend;\n"
        "function Fib(k: Integer): Integer;\nbegin\n  c := c + 1;\n  if k < 2 then Result := k\n"
        "  else Result := Fib(k - 1) + Fib(k - 2);\nend;\n"
        "begin\n  for i := 1 to 3000 do n := n + Sq(i) mod 3 + Fib(2);\n  n := 0;\n  c := 0;\n  started;\n";
    for (const auto& row : rows)
        for (bool pause : {false, true})
            for (bool translate : {false, true}) {
                SCOPED_TRACE(std::string(row.name) + (pause ? ", pause" : ", request") +
                             (translate ? ", translated" : ""));
                EchoHost h(head + row.body + "  echo('end');\nend.");
                std::atomic<bool> started{false}, stop{false};
                std::atomic<int> hooks{0}, idles{0};
                h.ps.OnCompile = [&, echo = h.ps.OnCompile](TPSScript* s) {
                    echo(s);
                    s->AddMethodEx("procedure started;", std::function<void()>([&] { started = true; }));
                };
                ASSERT_TRUE(h.ps.Compile());
                TPSDebugExec& e = h.ps.Exec();
                e.SetTranslation(translate);
                h.ps.OnLine = [&](TPSScript* s) {
                    ++hooks;
                    if (stop)
                        s->Exec().Stop();
                };
                h.ps.OnLineAtStatements = true;
                h.ps.OnLineOnRequest = true;
                e.OnIdleCall = [&](TPSDebugExec* x) {
                    ++idles;
                    x->Stop();
                };
                bool ok = false;
                std::thread script([&] { ok = h.ps.Execute(); });
                while (!started)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // Well inside the loop (and past its translation).
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                if (pause) {
                    e.Pause();
                } else {
                    stop = true;
                    h.ps.RequestLine();
                }
                script.join();
                EXPECT_TRUE(ok) << h.ps.ExecErrorToString();
                // The loop did not run to its end (the hook before echo would hide that).
                EXPECT_LT(VGetInt(e.GetGlobalVar(row.global)), row.below);
                EXPECT_TRUE(h.out.empty());
                // The start, started, and the requested one.
                EXPECT_EQ(hooks, pause ? 2 : 3);
                EXPECT_EQ(idles, pause ? 1 : 0);
                EXPECT_EQ(e.ProcTranslated(e.MainProcNo()), translate);
            }
}

// A hook may drop every translation (here by turning translation off) while translated
// code is running; the run goes on, on the plain interpreter, to the same end.
TEST(Translation, HookDroppingTheTranslationsMidRun)
{
    const char* source =
        "function Sq(n: Integer): Integer;\nbegin\n  Result := n * n;\nend;\n"
        "var i, j, s: Integer; d: Double;\nbegin\n  for i := 1 to 300 do\n  begin\n    for j := 1 to 20 do\n"
        "      s := (s + Sq(j) - i) mod 100003;\n    d := d + s / 7;\n    s := s + 1;\n  end;\n"
        "  echo(IntToStr(s) + ' ' + IntToStr(Round(d)));\nend.";
    std::vector<std::u16string> want;
    for (int how = 0; how < 3; ++how) {
        SCOPED_TRACE(how);
        EchoHost h(source);
        ASSERT_TRUE(h.ps.Compile());
        TPSDebugExec& e = h.ps.Exec();
        e.SetTranslation(how != 0);
        int calls = 0;
        const auto drop = [&] {
            if (++calls == 3000)
                e.SetTranslation(false);
        };
        if (how == 1) { // the player's statement hook
            h.ps.OnLine = [&](TPSScript*) { drop(); };
            h.ps.OnLineAtStatements = true;
        } else if (how == 2) { // a source-line listener
            e.OnSourceLineEvent = [&](TPSDebugExec*, const std::string&, std::uint32_t, std::uint32_t, std::uint32_t) {
                drop();
            };
        }
        ASSERT_TRUE(h.ps.Execute()) << h.ps.ExecErrorToString();
        if (how == 0)
            want = h.out;
        else
            EXPECT_EQ(h.out, want);
        EXPECT_TRUE(how == 0 || calls > 3000);
    }
}

// A loop condition, or a for loop's final value, that reads a field of a function's
// record result calls the function on every pass, on both paths and with either hook;
// two such reads in one expression free their cells in order.
TEST(Translation, LoopConditionsCallAgainOnEveryPass)
{
    const std::string head =
        "type TR = record N: Integer; S: string; end;\n  TPt = record X, Y: Integer; end;\n"
        "var k, n, i, j, lim, w, calls: Integer;\n"
        "function R(x: Integer): TR;\nbegin\n  calls := calls + 1;\n  Result.N := x;\n  Result.S := 'r';\nend;\n"
        "function Pt(x, y: Integer): TPt;\nbegin\n  Result.X := x;\n  Result.Y := y;\nend;\n"
        "begin\n  for w := 1 to 3000 do n := n + w mod 7;\n  n := 0;\n";
    const struct {
        const char* name;
        const char* body;
        const char* out;
    } rows[] = {
        {"while", "  while R(k).N < 3 do\n  begin\n    k := k + 1;\n    if k > 50 then break;\n  end;\n"
                  "  echo(IntToStr(k) + ' ' + IntToStr(calls));\n",
         "3 4"},
        {"repeat, with continue",
         "  for i := 1 to 2000 do\n  begin\n    k := 0;\n    repeat\n      k := k + 1;\n"
         "      if k = 2 then continue;\n    until R(k).N >= 3;\n  end;\n"
         "  echo(IntToStr(k) + ' ' + IntToStr(calls));\n",
         "3 6000"},
        {"for, final value", "  lim := 5;\n  for i := 1 to R(lim).N do\n  begin\n    n := n + 1;\n    lim := 3;\n  end;\n"
                             "  echo(IntToStr(n) + ' ' + IntToStr(i));\n",
         "3 4"},
        {"for downto, final value", "  lim := 1;\n  for i := 5 downto R(lim).N do\n    lim := 4;\n"
                                    "  echo(IntToStr(i) + ' ' + IntToStr(calls));\n",
         "3 3"},
        {"two reads in one expression",
         "  for i := 1 to 1000 do\n    n := n + Pt(7, 9).X + Pt(1, 2).Y;\n"
         "  while Pt(k, 0).X + Pt(0, k).Y < 6 do k := k + 1;\n"
         "  if (Pt(1, 2).Y = 2) and (R(5).N > Pt(3, 4).X) then echo(IntToStr(n) + ' ' + IntToStr(k));\n",
         "9000 3"},
        {"nested loops, case selector",
         "  for i := 1 to 3 do\n  begin\n    j := 0;\n    while R(j).N < i do\n      case R(j).N of\n"
         "        0, 1: j := j + 1;\n      else j := j + 2;\n      end;\n    n := n + j;\n  end;\n"
         "  echo(IntToStr(n) + ' ' + IntToStr(calls));\n",
         "7 15"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string source = head + row.body + "end.";
        for (bool translate : {false, true})
            for (Hook hook : {Hook::None, Hook::Every, Hook::Statements}) {
                SCOPED_TRACE(testing::Message() << "translated " << translate << ", hook " << static_cast<int>(hook));
                const Outcome o = RunWith(source, translate, hook);
                EXPECT_EQ(o.error, "");
                EXPECT_EQ(o.translated, translate);
                ASSERT_EQ(o.out.size(), 1u);
                EXPECT_EQ(vesk::ps::Utf16ToUtf8(o.out[0]), row.out);
            }
    }
}

namespace {

// Variants asked for their kind (VarType, VarIsEmpty, VarIsNull) and copied from cell to
// cell, and Int64 arithmetic, each ending in its failing case.
const Case kVariantInt64Cases[] = {
    // Kinds asked of globals, locals, var parameters and elements holding numbers, texts,
    // Null and nothing, copied between them; then the kind of an element past the end.
    {"kinds of variants asked and copied, then an element past the end",
     "function Kind(var v: Variant): Integer;\nbegin\n  Result := VarType(v);\n  if VarIsNull(v) then Result := -1;\nend;\n"
     "var vs: array of Variant; v, w: Variant; i, n, t, e: Integer; s: string;\nbegin\n  SetArrayLength(vs, 6);\n"
     "  vs[0] := 7; vs[1] := 2.5; vs[2] := 'abc'; vs[3] := Null; vs[5] := True;\n"
     "  for i := 0 to 3000 do\n  begin\n    v := vs[i mod 6];\n    w := v;\n"
     "    if (VarType(w) = varString) or (VarType(w) = varUString) then\n    begin\n      s := w;\n"
     "      t := t + Length(s);\n      vs[2] := s + 'x';\n      if Length(s) > 9 then vs[2] := 'abc';\n    end\n"
     "    else if VarIsEmpty(v) then\n      e := e + 1\n    else\n      n := n + Kind(w) + VarType(vs[(i + 1) mod 6]);\n"
     "    if VarIsNull(w) then w := i;\n    vs[4] := w;\n  end;\n"
     "  echo(IntToStr(n) + ' ' + IntToStr(t) + ' ' + IntToStr(e) + ' ' + IntToStr(VarType(vs[4])));\n"
     "  for i := 0 to 3000 do\n    n := n + VarType(vs[i div 500]);\nend.",
     "Out Of Range"},
    // Int64 with Integers and Cardinals (negative values, ones past 2^31), wrapping
    // products, every operation and comparison, Doubles made of Int64 values, fields and
    // elements; then a division by zero inside a long expression.
    {"Int64 arithmetic with Integers, Cardinals and Doubles, then a division by zero",
     "type TAcc = record total: Int64; n: Integer; end;\n"
     "var i: Integer; u: Cardinal; x, y, z: Int64; d: Double; acc: TAcc; hist: array of Int64; b: Boolean;\n"
     "begin\n  SetArrayLength(hist, 4);\n  x := 1;\n  for i := 3000 downto -1 do\n  begin\n    u := i * 2000003;\n"
     "    x := (x * 48271) mod 2147483647;\n    y := x * x * 3 + u - i;\n    z := (y div 7 - x mod 1000) xor (x and 65535);\n"
     "    z := z or (y * 1000000007);\n    acc.total := acc.total + (z mod 1000003) - u;\n"
     "    hist[i mod 4] := hist[i mod 4] + (y and 255);\n    if y > x then acc.n := acc.n + 1;\n"
     "    if z <= i then acc.n := acc.n + 2;\n    b := x = u;\n    if b or (x < -i) then acc.n := acc.n + 3;\n"
     "    d := (x mod 10000) / 10000.0 + acc.total;\n"
     "    if i = 1 then echo(IntToStr(acc.total) + ' ' + IntToStr(acc.n) + ' ' + IntToStr(hist[1]) + ' ' +\n"
     "      IntToStr(z) + ' ' + IntToStr(Trunc(d)));\n"
     "    z := (y + x) mod (i + x - x);\n  end;\nend.",
     "divide by Zero"},
    // Int64 shifts and xors as a generator mixes bits: shifts by constants and by counts
    // past 63 (taken mod 64), of negative values, a Cardinal and an Integer shifted into an
    // Int64; then a division by zero.
    {"Int64 shifts and xors, then a division by zero",
     "var i, k: Integer; u: Cardinal; x, h, acc: Int64;\nbegin\n  x := 88172645463325252;\n"
     "  for i := 3000 downto -1 do\n  begin\n    x := x xor (x shl 13);\n    x := x xor (x shr 7);\n"
     "    x := x xor (x shl 17);\n    k := i and 127;\n    u := i * 2000003;\n    h := (x shr k) xor (x shl (k - 3));\n"
     "    h := h xor (u shl 9) xor (-x shr 60);\n    acc := acc + (h shr 40) - (h and 1023);\n"
     "    if i = 1 then echo(IntToStr(x) + ' ' + IntToStr(h) + ' ' + IntToStr(acc));\n"
     "    h := acc div (i + x - x);\n  end;\nend.",
     "divide by Zero"},
};

} // namespace

TEST(Translation, VariantKindsAndInt64AsThePlainInterpreter)
{
    for (const Case& c : kVariantInt64Cases) {
        ExpectRowAlike(c);
    }
}

// The hook pauses the run in a loop of VarType calls (no hook runs before the call
// itself, on either path): the run waits (the idle handler) at the same place as on the
// plain interpreter, then goes on.
TEST(Translation, HookPausingAtAVariantKindCall)
{
    const char* source = "var v: Variant; i, n: Integer;\nbegin\n  v := 'a';\n"
                         "  for i := 1 to 3000 do\n    if VarType(v) > varNull then n := n + 1;\n"
                         "  echo(IntToStr(n));\nend.";
    for (int at = 2990; at < 2996; ++at) {
        SCOPED_TRACE(at);
        std::vector<std::uint32_t> want;
        for (bool translate : {false, true}) {
            EchoHost h(source);
            ASSERT_TRUE(h.ps.Compile());
            TPSDebugExec& e = h.ps.Exec();
            e.SetTranslation(translate);
            int hooks = 0;
            h.ps.OnLine = [&](TPSScript* s) {
                if (++hooks == at)
                    s->Exec().Pause();
            };
            h.ps.OnLineAtStatements = true;
            std::vector<std::uint32_t> waits; // where the run waited
            e.OnIdleCall = [&](TPSDebugExec* x) {
                waits.push_back(x->CurrentPosition());
                x->Run();
            };
            ASSERT_TRUE(h.ps.Execute()) << h.ps.ExecErrorToString();
            ASSERT_EQ(h.out, std::vector<std::u16string>{u"3000"});
            ASSERT_EQ(waits.size(), 1u);
            if (translate) {
                EXPECT_EQ(waits, want);
            }
            want = waits;
            EXPECT_EQ(e.ProcTranslated(e.MainProcNo()), translate);
        }
    }
}

// Calls of the text routines that run as one step on the places their values lie in:
// the same texts and numbers as the plain interpreter (parameters computed, texts of both
// kinds mixed, a result written into a string another variable shares or into the text
// it is cut from, var and const parameters, empty and non-ASCII texts), the hook before
// each call, and the run ending in an error at the same place.
TEST(Translation, TextRoutineCallsMatchThePlainInterpreter)
{
    const Case rows[] = {
        {"copy, pos and length, then an element past the end",
         "var text, w, a, b: string; names: array of string; i, p, start, n: Integer;\nbegin\n"
         "  for i := 1 to 400 do\n    text := text + 'w' + IntToStr(i mod 37) + ' ';\n  start := 1;\n"
         "  for p := 1 to Length(text) do\n    if Copy(text, p, 1) = ' ' then\n    begin\n"
         "      w := Copy(text, start, p - start);\n      start := p + 1;\n"
         "      n := n + Length(w) + Pos('3', w) + Pos(w, text);\n    end;\n"
         "  for i := -3 to 3000 do\n  begin\n    a := Copy(text, i, i * 3 - 40);\n    b := a;\n"
         "    a := Copy(a, 2, 5);\n    w := w + Copy(b, 1, 1);\n    n := n + Length(b) - Length(a) + Pos('w1', b);\n"
         "  end;\n  echo(IntToStr(n) + ' ' + w + ' ' + a + ' ' + b);\n"
         "  SetArrayLength(names, 3);\n  names[0] := 'first';\n  names[1] := 'second';\n  names[2] := 'third';\n"
         "  for i := 0 to 3000 do\n    n := n + Length(Copy(names[i div 1000], 2, 3));\nend.",
         "Out Of Range"},
        {"insert, delete and IntToStr, var parameters, then a character past the end",
         "var a, b: string; s8: AnsiString; i, n: Integer; k: Int64;\n"
         "procedure Cut(var s: string; const t: string; n: Integer);\nbegin\n"
         "  Delete(s, 1, Length(t) - n);\n  Insert(t, s, n);\nend;\nbegin\n"
         "  for i := 1 to 3000 do\n  begin\n    k := k * 3 + i;\n    s8 := IntToStr(k);\n    a := IntToStr(i * 7);\n"
         "    Insert('<', a, 2);\n    Insert(a, a, i mod 5);\n    Delete(a, i mod 4, 2);\n    b := a;\n"
         "    Delete(a, 1, 1000);\n    Delete(a, 1, 1);\n    Insert('', a, 1);\n    Insert(b, a, 3);\n    Cut(b, a, 2);\n"
         "    n := n + Length(s8) + Pos('9', s8) + Length(a) + Length(b);\n  end;\n"
         "  echo(IntToStr(n) + ' ' + s8 + ' ' + a + ' ' + b);\n"
         "  for i := 1 to 3000 do\n    n := n + Ord(a[Length(a) - 2999 + i]);\nend.",
         "Out of string range"},
        {"texts beyond ASCII, then a division by zero",
         "var w: string; i, n: Integer;\nbegin\n  w := '\xC3\xA7" "a et l\xC3\xA0, d\xC3\xA9j\xC3\xA0 \xF0\x9D\x84\x9E vu';\n"
         "  for i := 1 to 3000 do\n    n := n + Pos('\xC3\xA0', w) + Pos('vu', w) + Length(Copy(w, i mod 20, 3)) +\n"
         "      Pos(Copy(w, i mod 20, 2), w);\n"
         "  echo(IntToStr(n) + ' ' + Copy(w, 14, 4));\n"
         "  for i := 3000 downto 0 do\n    n := n + Length(IntToStr(n div i));\nend.",
         "divide by Zero"},
        {"characters sought with pos in both kinds of text, one beyond ASCII, then a division by zero",
         "var w: string; a: AnsiString; c: Char; i, n: Integer;\nbegin\n"
         "  w := 'k{ey}=\xC3\xA9{v}';\n  a := 'x{y}z\xC3\xA9';\n  for i := 1 to 3000 do\n  begin\n"
         "    c := Chr(120 + i mod 8);\n    if i mod 50 = 0 then c := Chr(233);\n"
         "    n := n + Pos('{', w) * 3 + Pos('}', a) + Pos(c, w) * 5 + Pos(c, a) * 7 + Pos(#10, w);\n  end;\n"
         "  echo(IntToStr(n));\n  for i := 3000 downto 0 do\n    n := n + Pos(Chr(120 + i mod 8), a) div i;\nend.",
         "divide by Zero"},
    };
    for (const Case& c : rows) {
        SCOPED_TRACE(c.name);
        ExpectAlikeUnderEveryHook(c.source, c.error, [&](const Outcome& plain, Hook) {
            EXPECT_FALSE(plain.out.empty());
        });
    }
}

// Calls as recursive and helper-heavy code makes them: arguments computed from the
// caller's variables with each integer operator, results and var parameters passed on
// from a caller's own reference; each row then fails inside the calls.
TEST(Translation, CallsBehaveExactlyAsThePlainInterpreter)
{
    const Case rows[] = {
        {"arguments computed with each operator, then recursion to the end of the stack",
         "function Fib(n: Integer): Integer;\nbegin\n  if n < 2 then\n    Result := n\n  else\n"
         "    Result := Fib(n - 1) + Fib(n - 2);\nend;\n"
         "function G(a, b: Integer; c: Cardinal): Integer;\nbegin\n  Result := a * 31 + b * 7 + Integer(c mod 1000);\nend;\n"
         "function Down(n: Integer): Integer;\nbegin\n  Result := Down(n + 1) + 1;\nend;\n"
         "var i, s, k: Integer; u: Cardinal;\nbegin\n  k := 5;\n  for i := -1500 to 1500 do\n  begin\n"
         "    u := i * 7919;\n"
         "    s := (s + G(i - 1, i + k, u - 3) + G(i * 3, i div 7, u shl 2) + G(i mod 5, i xor k, u shr 3)"
         " + G(i and 12, i or 3, u div 9)) mod 1000003;\n  end;\n"
         "  echo(IntToStr(s) + ' ' + IntToStr(Fib(18)));\n  echo(IntToStr(Down(0)));\nend.",
         "Out Of Stack Range"},
        {"results and var parameters passed on by reference, then an index past the end",
         "var a: array of Integer; i, s, t: Integer;\n"
         "procedure Acc(var total: Integer; v: Integer);\nbegin\n  total := total + v;\nend;\n"
         "procedure Twice(var total: Integer; v: Integer);\nbegin\n  Acc(total, v);\n  Acc(total, a[v mod 8]);\nend;\n"
         "function Sum(n: Integer): Integer;\nbegin\n  if n = 0 then\n    Result := 0\n  else\n  begin\n"
         "    Twice(Result, n);\n    Result := Result + Sum(n - 1);\n  end;\nend;\n"
         "begin\n  SetArrayLength(a, 8);\n  for i := 0 to 7 do a[i] := i * i;\n"
         "  for i := 1 to 300 do\n  begin\n    t := 0;\n    Twice(t, i);\n    s := (s + t + Sum(i mod 20)) mod 100003;\n  end;\n"
         "  echo(IntToStr(s));\n  SetArrayLength(a, 5);\n  echo(IntToStr(Sum(20)));\nend.",
         "Out Of Range"},
    };
    for (const Case& c : rows) {
        ExpectRowAlike(c);
    }
}

// Loops whose body branches (the arms of a `case` dispatch, of `if`/`else` chains, a
// `Break` out of an arm) run as one translated piece: each ends in its failing case inside
// an arm, where the `case` selector is still held, at the same place on both paths.
TEST(Translation, BranchingLoopBodiesEndAsOnThePlainPath)
{
    const std::string dispatch =
        "var code: array of Integer; regs: array[0..7] of Integer; pc, op, steps, k: Integer;\n"
        "begin\n  SetArrayLength(code, 64);\n  for pc := 0 to 63 do code[pc] := (pc * 7) mod 9;\n"
        "  pc := 0;\n  k := 700;\n  while True do\n  begin\n    op := code[pc mod 64];\n    steps := steps + 1;\n"
        "    case op of\n      0: regs[op] := regs[op] + steps;\n"
        "      1: begin regs[1] := regs[2] * 3 + code[(pc + 1) mod 64]; regs[2] := regs[2] + 1; end;\n"
        "      2: if regs[0] > regs[1] then regs[3] := regs[3] + 1 else regs[4] := regs[4] - 1;\n"
        "      3, 4: begin regs[op + 2] := regs[op + 2] xor steps; if steps > 5000 then Break; end;\n";
    const std::string tail =
        "    else\n      regs[7] := regs[7] + op;\n    end;\n    pc := pc + 1;\n  end;\n"
        "  echo(IntToStr(regs[0]) + ' ' + IntToStr(regs[1]) + ' ' + IntToStr(regs[3]) + ' ' + IntToStr(regs[4]) + ' ' +\n"
        "    IntToStr(regs[5]) + ' ' + IntToStr(regs[6]) + ' ' + IntToStr(regs[7]) + ' ' + IntToStr(steps));\nend.";
    const std::string ifs =
        "var a: array of Integer; i, x, y, z: Integer;\nbegin\n  SetArrayLength(a, 40);\n"
        "  for i := 0 to 5000 do\n  begin\n    if i mod 3 = 0 then\n      x := x + i\n    else if i mod 3 = 1 then\n"
        "    begin\n      y := y - i;\n      if y < -100000 then y := 0;\n    end\n    else\n";
    const struct {
        const char* name;
        std::string source;
        const char* error;
    } rows[] = {
        {"case dispatch, left by Break", dispatch + "      5..7: regs[7] := regs[7] - steps;\n" + tail, ""},
        {"case dispatch, an element past the end in an arm",
         dispatch + "      5..7: regs[7] := regs[7] + code[steps div 50];\n" + tail, "Out Of Range"},
        {"case dispatch, a division by zero in an arm",
         dispatch + "      5..7: begin k := k - 1; regs[7] := regs[7] + 100000 div k; end;\n" + tail, "divide by Zero"},
        {"if and else chains, clean", ifs + "      z := z + a[i mod 40];\n  end;\n  echo(IntToStr(x + y + z));\nend.", ""},
        {"if and else chains, an element past the end",
         ifs + "      z := z + a[i div 100];\n  end;\n  echo(IntToStr(x + y + z));\nend.", "Out Of Range"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ExpectAlikeUnderEveryHook(row.source, row.error);
        const Outcome plain = ExpectAlikeWithoutListener(row.source, row.error);
        EXPECT_EQ(plain.out.size(), *row.error ? 0u : 1u);
    }
}

// Characters of texts read in loops (`s[k]` of UTF-16 and 8-bit texts, through const and
// var parameters, into temporaries and Char variables, compared and taken as codes) and
// `Length` of texts, each ending in an index outside the text at the same place on both
// paths.
TEST(Translation, CharactersAndLengthsOfTexts)
{
    const std::string head =
        "function Digits(const s: string): Integer;\nvar k: Integer;\nbegin\n  Result := 0;\n"
        "  for k := 1 to Length(s) do\n    if (s[k] >= '0') and (s[k] <= '9') then\n"
        "      Result := Result * 10 + (Ord(s[k]) - Ord('0'))\n    else Result := Result + 1;\nend;\n"
        "function Count(var a: AnsiString; c: Char; last: Integer): Integer;\nvar k: Integer; x: Char;\nbegin\n"
        "  Result := 0;\n  for k := 1 to Length(a) + last do\n  begin\n    x := a[k];\n"
        "    if x = c then Result := Result + 1;\n    if x > a[1] then Result := Result + Length(a);\n  end;\nend;\n"
        "var s, t: string; a: AnsiString; w: WideChar; i, j, n, m: Integer;\nbegin\n  a := 'b5ab\xc3\xa9' + 'b';\n"
        "  t := 'x\xc3\xa9y';\n  for i := 3000 downto -1 do\n  begin\n    s := IntToStr(i) + 'x';\n"
        "    n := (n + Digits(s) + Count(a, 'b', 0)) mod 100003;\n    w := s[1];\n"
        "    if (w = s[Length(s)]) or (t[2] > w) then m := m + Length(t);\n"
        "    if i = 1 then echo(IntToStr(n) + ' ' + IntToStr(m));\n";
    const Case rows[] = {
        {"an index before the text", "    j := 1;\n    if i < 0 then j := i + 1;\n    n := n + Ord(s[j]);\n  end;\nend.",
         "Out of string range"},
        {"an index past the text", "    j := Length(t);\n    if i < 0 then j := j + 1;\n    if t[j] = 'y' then n := n + 1;\n"
                                   "  end;\nend.",
         "Out of string range"},
        {"an index past an 8-bit text", "    if i < 0 then n := n + Count(a, 'b', 1);\n  end;\nend.",
         "Out of string range"},
    };
    for (const Case& c : rows) {
        SCOPED_TRACE(c.name);
        const std::string source = head + c.source;
        ExpectAlikeUnderEveryHook(source, c.error, [&](const Outcome& plain, Hook) {
            EXPECT_EQ(plain.out.size(), 1u);
        });
    }
}

// Characters copied between Char variables and into a Char function result, read from a
// UTF-16 text (a WideChar keeps its low byte in a Char: 'e' with an acute accent whole, the
// euro sign cut), as a scanner's `Peek` does: ending in an index past the text.
TEST(Translation, CharactersIntoCharsAsThePlainInterpreter)
{
    const std::string head =
        "var src: string; pos, n, i: Integer; c, d: Char;\n"
        "function Peek: Char;\nbegin\n  if pos <= Length(src) then Result := src[pos] else Result := #0;\nend;\n"
        "function At(k: Integer): Char;\nbegin\n  Result := src[k];\nend;\nbegin\n"
        "  src := 'a1\xc3\xa9\xe2\x82\xac(' + IntToStr(12345) + ')z';\n  for i := 1 to 2000 do\n  begin\n"
        "    pos := 1 + i mod 12;\n    c := Peek;\n    d := c;\n    if d >= 'a' then n := n + Ord(d) else n := n - Ord(c);\n"
        "    c := At(1 + i mod 11);\n    n := (n * 7 + Ord(c)) mod 1000003;\n  end;\n  echo(IntToStr(n));\n";
    const std::string pastEnd = head + "  n := n + Ord(At(Length(src) + 1));\n  echo('no');\nend.";
    const Case rows[] = {
        {"characters into Chars and a Char result, then an index past the text", pastEnd.c_str(),
         "Out of string range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// A character read or a length is no host routine to the player's hook: a loop of them
// calls it no more than one without, on both paths.
TEST(Translation, NoHookBeforeCharacterReadsAndLengths)
{
    for (bool translate : {false, true}) {
        SCOPED_TRACE(translate);
        EchoHost h("var s: string; a: AnsiString; i, n: Integer;\nbegin\n  s := 'abc';\n  a := 'xy';\n"
                   "  for i := 1 to 3000 do\n    n := n + Length(s) + Ord(s[i mod 3 + 1]) + Length(a) + Ord(a[i mod 2 + 1]);\n"
                   "  echo(IntToStr(n));\nend.");
        ASSERT_TRUE(h.ps.Compile());
        int hooks = 0;
        UsePlayerHook(h, translate, hooks);
        ASSERT_TRUE(h.ps.Execute()) << h.ps.ExecErrorToString();
        ASSERT_EQ(h.out.size(), 1u);
        EXPECT_EQ(h.out[0], u"670500");
        EXPECT_EQ(hooks, 3); // the start, IntToStr and echo
        EXPECT_EQ(h.ps.Exec().ProcTranslated(h.ps.Exec().MainProcNo()), translate);
    }
}

// Set membership and dynamic-array lengths inside blocks: sets in globals, locals, var
// parameters and constants; lengths of globals, locals and fields of elements, a loop's
// final value among them; each ending in its failure at the same place on both paths
// (an ordinal past the set's range, an element index past the end while a length is
// being asked for).
TEST(Translation, SetsAndArrayLengthsAsThePlainInterpreter)
{
    const Case rows[] = {
        {"set membership, then an ordinal past the range",
         "type TC = (cRed, cGreen, cBlue, cGrey); TCs = set of TC;\nvar g: TCs;\n"
         "function Count(var s: TCs; c: TC): Integer;\nvar loc: TCs; k: TC;\nbegin\n  Result := 0;\n  loc := s;\n"
         "  for k := cRed to cGrey do\n    if k in loc then Result := Result + 1;\n"
         "  if c in s then Result := Result + 10;\n  if cBlue in [cRed, cBlue] then Result := Result + 100;\n"
         "  if c in g then Result := Result + 1000;\nend;\n"
         "var s: TCs; i, n: Integer; c: TC;\nbegin\n  g := [cGreen, cGrey];\n  for i := 3000 downto -1 do\n  begin\n"
         "    c := TC(i mod 4);\n    if not (c in s) then Include(s, c) else if i mod 3 = 0 then Exclude(s, c);\n"
         "    n := n + Count(s, c);\n    if i = 1 then echo(IntToStr(n));\n  end;\nend.",
         "Out of Record Fields Range"},
        {"lengths of arrays, then an element past the end under a length",
         "type TNode = record v: Integer; kids: array of Integer; end;\n"
         "var nodes: array of TNode; a: array of Integer; i, j, n: Integer;\n"
         "function Total(index: Integer): Integer;\nvar k: Integer; loc: array of Integer;\nbegin\n  Result := 0;\n"
         "  for k := 0 to GetArrayLength(nodes[index].kids) - 1 do\n    Result := Result + nodes[index].kids[k];\n"
         "  loc := nodes[index].kids;\n  Result := Result + GetArrayLength(loc) * 100;\nend;\n"
         "begin\n  SetArrayLength(nodes, 5);\n  for i := 0 to 3000 do\n  begin\n    j := i mod 5;\n"
         "    SetArrayLength(nodes[j].kids, i mod 4);\n"
         "    if GetArrayLength(nodes[j].kids) > 0 then nodes[j].kids[0] := i;\n"
         "    n := n + Total(j) + GetArrayLength(a);\n"
         "    if i mod 1000 = 0 then SetArrayLength(a, GetArrayLength(a) + 1);\n  end;\n"
         "  echo(IntToStr(n));\n  n := n + Total(7);\nend.",
         "Out Of Range"},
    };
    for (const Case& c : rows) {
        SCOPED_TRACE(c.name);
        for (Hook hook : {Hook::None, Hook::Statements}) {
            SCOPED_TRACE(static_cast<int>(hook));
            const Outcome plain = RunWith(c.source, false, hook);
            const Outcome fast = RunWith(c.source, true, hook);
            ExpectSameEnd(plain, fast, c.error);
            EXPECT_EQ(fast.rows, plain.rows);
            EXPECT_EQ(fast.hooks, plain.hooks);
            EXPECT_EQ(plain.out.size(), 1u);
        }
        ExpectAlikeWithoutListener(c.source, c.error);
    }
}

// Sqrt and Abs inside blocks: of globals, locals and elements' fields, Sqrt of a negative
// (NaN) among them, as the plain interpreter computes them; no hook runs before them;
// ending in a division by zero right after.
TEST(Translation, SqrtAndAbsAsThePlainInterpreter)
{
    const char* const source =
        "type TP = record x, m: Double; end;\nvar p: array of TP; s, y: Double; i, n: Integer;\n"
        "function Dist(a, b: Double): Double;\nvar d: Double;\nbegin\n  d := a - b;\n"
        "  Result := Sqrt(d * d + 1.0) + Abs(d);\nend;\n"
        "begin\n  SetArrayLength(p, 4);\n  for i := -1500 to 1500 do\n  begin\n    p[i and 3].x := i * 0.25;\n"
        "    y := Sqrt(p[i and 3].x) * 2.0 + Abs(i) + Abs(p[(i + 1) and 3].x - 1.5);\n"
        "    if y = y then s := s + y else n := n + 1;\n    s := s + Dist(p[0].x, p[1].x) / Sqrt(Abs(i) + 1);\n"
        "  end;\n  echo(IntToStr(Trunc(s)) + ' ' + IntToStr(n));\n  n := n div (n - n);\nend.";
    ExpectAlikeUnderEveryHook(source, "divide by Zero", [&](const Outcome& plain, Hook) {
        EXPECT_EQ(plain.out.size(), 1u);
    });
    ExpectAlikeWithoutListener(source, "divide by Zero");
    // The player's hook, statement starts on request only: none of its runs come from them.
    for (bool translate : {false, true}) {
        SCOPED_TRACE(translate);
        EchoHost h(source);
        ASSERT_TRUE(h.ps.Compile());
        int hooks = 0;
        UsePlayerHook(h, translate, hooks);
        EXPECT_FALSE(h.ps.Execute());
        EXPECT_EQ(h.out.size(), 1u);
        // The start and the host calls outside the loop (SetArrayLength, a built-in that
        // runs no host code, is none for the hook).
        EXPECT_EQ(hooks, 5);
    }
}

// 8-bit literals, non-ASCII and longer than a short string, appended to UTF-16 text
// beside 8-bit variables whose text changes, kept in an 8-bit variable and read back;
// then an element past the end at the same place on both paths.
TEST(Translation, LiteralsAppendedToUnicodeTextAsThePlainInterpreter)
{
    const char* source =
        "var wide: string; narrow, back: AnsiString; i, n: Integer; a: array of Integer;\n"
        "begin\n  SetArrayLength(a, 2);\n  for i := 1 to 3000 do\n  begin\n"
        "    if i mod 2 = 0 then narrow := '\xC3\xBC' else narrow := 'x';\n"
        "    wide := '';\n    if wide = '' then wide := wide + '' + 'Aoi';\n"
        "    wide := wide + '\xE3\x80\x8C' + narrow + 'Late again... ' + IntToStr(i) + '\xE3\x80\x8D';\n"
        "    back := wide;\n    n := n + Length(wide) + Length(back);\n"
        "    if i >= 2999 then begin echo(wide); echo(back); end;\n  end;\n"
        "  echo(IntToStr(n));\n  a[n mod 2 + 2] := 1;\nend.";
    const std::vector<std::u16string> want = {
        u"Aoi\u300Cx" u"Late again... 2999\u300D", u"Aoi\u300Cx" u"Late again... 2999\u300D",
        u"Aoi\u300C\u00FC" u"Late again... 3000\u300D", u"Aoi\u300C\u00FC" u"Late again... 3000\u300D",
        u"155286"};
    for (Hook hook : {Hook::None, Hook::Statements}) {
        SCOPED_TRACE(static_cast<int>(hook));
        const Outcome plain = RunWith(source, false, hook);
        const Outcome fast = RunWith(source, true, hook);
        ExpectSameEnd(plain, fast, "Out Of Range");
        EXPECT_EQ(fast.out, want);
        EXPECT_EQ(fast.rows, plain.rows);
    }
}

namespace {

// Variants computed with, compared, copied and converted inside blocks: numbers of both
// kinds, values that leave the block for the plain interpreter (Null, Empty, an Integer
// sum past 32 bits, a Double into an Integer), elements, fields of elements, var
// parameters; each ending in its failing case.
const Case kVariantBlockCases[] = {
    {"variant arithmetic and comparisons, then a text in a sum",
     "type TItem = record n: Integer; v: Variant; end;\n"
     "procedure Bump(var x: Variant; by: Double);\nbegin\n  x := x * 2;\n  x := x - by;\n"
     "  if (x > 100000) or (x < -100000) then x := 1;\nend;\n"
     "var vs: array of Variant; items: array of TItem; v, t, acc: Variant; i, k, n: Integer; d: Double;\n"
     "begin\n  SetArrayLength(vs, 7);\n  SetArrayLength(items, 3);\n"
     "  vs[0] := 7; vs[1] := 2.5; vs[2] := 2147483000; vs[3] := Null; vs[5] := -3; vs[6] := 'abc';\n"
     "  acc := 0;\n  for i := 0 to 3000 do\n  begin\n    k := i mod 6;\n    v := vs[k];\n    t := v;\n"
     "    t := t + 1;\n    if VarIsNull(t) then n := n + 1\n    else if t > 100 then acc := acc - 1.5\n"
     "    else acc := acc + t;\n    if acc >= v then n := n + 2;\n    if v <> 7 then n := n + 3;\n"
     "    if v < acc then n := n + 4;\n    if v <= 2.5 then n := n + 5;\n"
     "    if k = 2 then vs[k] := v + 1000 else if k = 5 then vs[k] := v - 1 else if k <> 3 then vs[k] := v * 3;\n"
     "    if vs[k] > 10000 then vs[k] := vs[k] - 9999.25;\n"
     "    d := i * 0.5;\n    items[i mod 3].v := items[i mod 3].v + d;\n    items[i mod 3].v := items[i mod 3].v - i;\n"
     "    Bump(items[i mod 3].v, d);\n    Bump(t, 1);\n    if acc > 1000 then acc := acc * 0.5;\n  end;\n"
     "  echo(IntToStr(Trunc(acc)) + ' ' + IntToStr(n) + ' ' + IntToStr(Trunc(items[1].v)) + ' ' + IntToStr(Trunc(vs[2])));\n"
     "  for i := 0 to 3000 do\n    if not VarIsNull(vs[i div 500]) then acc := acc + vs[i div 500];\nend.",
     "Exception: Could not convert variant of type (String) into type (Double)"},
    {"variant kinds compared as words, then an element past the end",
     "var vs: array of Variant; v: Variant; i, n, e, z: Integer; w: Word;\nbegin\n  SetArrayLength(vs, 5);\n"
     "  vs[0] := 1; vs[1] := 'x'; vs[2] := Null; vs[4] := 0.25;\n  for i := 0 to 3000 do\n  begin\n"
     "    v := vs[i mod 5];\n    w := VarType(v);\n    if (VarType(v) = varString) or (VarType(v) = varUString) then n := n + 1\n"
     "    else if VarType(v) <> varDouble then n := n + w\n    else if VarType(vs[(i + 2) mod 5]) >= varNull then z := z + 1;\n"
     "    if VarIsEmpty(vs[i mod 5]) then e := e + 1;\n    if VarIsNull(v) or (w < varNull) then z := z + 2;\n  end;\n"
     "  echo(IntToStr(n) + ' ' + IntToStr(e) + ' ' + IntToStr(z));\n"
     "  for i := 0 to 3000 do\n    if VarType(vs[i div 600]) > 1 then n := n + 1;\nend.",
     "Out Of Range"},
    {"variants into numbers and texts and back, then a text into an Integer",
     "var vs: array of Variant; v: Variant; i, n, tot: Integer; d, sum: Double; s: string; a: AnsiString;\nbegin\n"
     "  SetArrayLength(vs, 4);\n  vs[0] := 5; vs[1] := 1.75; vs[2] := 'abc'; vs[3] := 'de';\n"
     "  for i := 0 to 3000 do\n  begin\n    v := vs[i mod 4];\n    if VarType(v) = varInteger then\n    begin\n"
     "      n := v;\n      d := v;\n      v := n + 1;\n    end\n    else if VarType(v) = varDouble then\n    begin\n"
     "      d := v;\n      n := v;\n      v := d * 2;\n      if v > 1000 then v := 1.75;\n    end\n    else\n    begin\n"
     "      s := v;\n      a := v;\n      n := n + Length(s) + Length(a);\n      v := s;\n    end;\n"
     "    vs[i mod 4] := v;\n    tot := tot + n;\n    sum := sum + d;\n  end;\n"
     "  echo(IntToStr(tot) + ' ' + IntToStr(Trunc(sum)) + ' ' + s + a);\n"
     "  for i := 0 to 3000 do\n    n := vs[i div 700 + 1];\nend.",
     "Exception: Could not convert variant of type (UnicodeString) into type (Int64)"},
};

} // namespace

TEST(Translation, VariantOperationsInBlocksAsThePlainInterpreter)
{
    for (const Case& c : kVariantBlockCases)
        ExpectRowAlike(c);
}

// Calls whose callee ends with cells still pushed right before its return (a temporary of
// `Result := F(n - 1) + ...`, a string's among them): the return takes them with its frame.
// Strings built that way down a recursion, an exception raised three calls down and caught,
// var/const/record parameters; each row then fails inside the calls.
TEST(Translation, ReturnsTakingTheLastPopsAsThePlainInterpreter)
{
    const Case rows[] = {
        {"strings and integers summed on the way back, then recursion to the end of the stack",
         "function Tag(n: Integer): string;\nbegin\n  if n <= 0 then\n    Result := 'x'\n  else\n"
         "    Result := Tag(n - 1) + IntToStr(n mod 10);\nend;\n"
         "function Sum(n: Integer): Integer;\nbegin\n  if n < 2 then\n    Result := n\n  else\n"
         "    Result := Sum(n - 1) + Sum(n - 2);\nend;\n"
         "function Down(n: Integer): Integer;\nbegin\n  Result := Down(n + 1) + 1;\nend;\n"
         "var i, s: Integer; t: string;\nbegin\n  for i := 1 to 200 do\n  begin\n    t := Tag(i mod 30);\n"
         "    s := (s + Length(t) + Sum(i mod 15)) mod 100003;\n  end;\n"
         "  echo(t + ' ' + IntToStr(s));\n  echo(IntToStr(Down(0)));\nend.",
         "Out Of Stack Range"},
        {"an exception raised three calls down and caught, at last with no handler",
         "function C3(v: Integer): Integer;\nbegin\n"
         "  if v mod 5 = 0 then RaiseException(erCustomError, 'five ' + IntToStr(v));\n  Result := v + 1;\nend;\n"
         "function C2(v: Integer): Integer;\nbegin\n  Result := C3(v) + C3(v + 1);\nend;\n"
         "function C1(v: Integer): Integer;\nbegin\n  Result := C2(v) * 2 + C2(v + 2);\nend;\n"
         "var i, s, caught: Integer;\nbegin\n  for i := 1 to 2000 do\n  begin\n    try\n"
         "      s := (s + C1(i)) mod 100003;\n    except\n      caught := caught + 1;\n"
         "      if caught mod 300 = 0 then echo(ExceptionParam);\n    end;\n  end;\n"
         "  echo(IntToStr(s) + ' ' + IntToStr(caught));\n  s := C1(4);\nend.",
         "five"},
        {"var, const and record parameters down a recursion, then a division by zero",
         "type TV = record x, y: Integer; end;\n"
         "function Dot(const p, q: TV): Integer;\nbegin\n  Result := p.x * q.x + p.y * q.y;\nend;\n"
         "procedure Bump(var acc: Integer; v: TV; d: Integer);\nbegin\n"
         "  acc := (acc + Dot(v, v) div d) mod 10007;\nend;\n"
         "function Walk(n: Integer; var acc: Integer; const v: TV): Integer;\nbegin\n"
         "  if n = 0 then\n    Result := acc\n  else\n  begin\n    Bump(acc, v, n);\n"
         "    Result := Walk(n - 1, acc, v) + 1;\n  end;\nend;\n"
         "var i, acc, s: Integer; v: TV;\nbegin\n  for i := 1 to 300 do\n  begin\n"
         "    v.x := i; v.y := i mod 7;\n    s := (s + Walk(i mod 12, acc, v)) mod 100003;\n  end;\n"
         "  echo(IntToStr(s) + ' ' + IntToStr(acc));\n  Bump(acc, v, 0);\nend.",
         "divide by Zero"},
    };
    for (const Case& c : rows) {
        ExpectRowAlike(c);
    }
}

// Concatenations built straight into their destination: UTF-16 and 8-bit variables, a
// var parameter, the destination among its own parts, 8-bit literals (non-ASCII), empty
// texts, single characters (one that is not ASCII: the instructions one by one), an 8-bit
// variable, and a surrogate pair split between two parts that must come out whole in
// 8-bit text; texts compared, in one encoding and across the two; then an element past the end at the same place on both paths.
TEST(Translation, ConcatenationsIntoTheirDestinationAsThePlainInterpreter)
{
    const char* source =
        "var hero, wide, kept: string; narrow, into: AnsiString; i, n: Integer; a: array of Integer;\n"
        "  hi, lo: WideChar; c: Char;\n"
        "procedure Build(const name, text: string; var dest: AnsiString);\nvar line: AnsiString;\nbegin\n"
        "  line := name + '\xE3\x80\x8C' + text + '\xE3\x80\x8D';\n  dest := text + hi + lo + c + name;\n"
        "  n := n + Length(line) + Length(dest);\n  if name = '' then n := n + 1;\n  if line > dest then n := n + 2;\n"
        "  if name = into then n := n + 4;\n  if name <> text then n := n + 8;\n  if line = '' then n := n + 16;\n"
        "  if line <> name then n := n + 32;\n  if '' < text then n := n + 64;\n"
        "  if i >= 2999 then begin echo(line); echo(dest); end;\nend;\n"
        "begin\n  SetArrayLength(a, 2);\n  hero := 'Aoi';\n  hi := #55357; lo := #56832;\n"
        "  for i := 1 to 3000 do\n  begin\n    if i mod 2 = 0 then c := 'x' else c := '-';\n"
        "    if i mod 7 = 0 then c := Chr(200);\n"
        "    if i mod 2 = 0 then narrow := '\xC3\xBC" "b' else narrow := '';\n"
        "    wide := hero + narrow + '!';\n    kept := wide;\n    wide := ' ' + hero + wide;\n"
        "    if i mod 5 = 0 then Build('', wide + kept, into) else Build(kept, wide + kept, into);\n"
        "    if i >= 2999 then begin echo(kept); echo(into); end;\n  end;\n"
        "  echo(IntToStr(n));\n  a[n mod 2 + 2] := 1;\nend.";
    const std::vector<std::u16string> want = {
        u"Aoi!\u300C AoiAoi!Aoi!\u300D", u" AoiAoi!Aoi!\U0001F600-Aoi!", u"Aoi!", u" AoiAoi!Aoi!\U0001F600-Aoi!",
        u"\u300C AoiAoi\u00FC" u"b!Aoi\u00FC" u"b!\u300D", u" AoiAoi\u00FC" u"b!Aoi\u00FC" u"b!\U0001F600x",
        u"Aoi\u00FC" u"b!", u" AoiAoi\u00FC" u"b!Aoi\u00FC" u"b!\U0001F600x", u"468856"};
    ExpectAlikeUnderEveryHook(source, "Out Of Range", [&](const Outcome& plain, Hook) { EXPECT_EQ(plain.out, want); });
    ExpectAlikeWithoutListener(source, "Out Of Range");
}

// Blocks that end with temporaries of their own alive leave them as the cells the plain
// interpreter would have: a host call's cells filled so far (SetArrayLength of a field of
// an element, its reference copied from another), a script call's cells (also inside the
// arms of a case dispatch);
// the call sequence then runs as a whole, from its first push. Many small arrays made,
// filled and dropped through fields of elements, each row ending in its failure at the
// same place on both paths (an element of a nil array, an index past the end of a fresh
// array, a var argument at an element past the end, a division by zero in an argument's
// last operation and in a callee whose arguments a block filled).
TEST(Translation, CellsLeftAtABlocksEndAsThePlainInterpreter)
{
    const std::string trees =
        "type TNode = record value: Integer; kids: array of Integer; end;\n"
        "var nodes: array of TNode; count, i, r, total: Integer;\n"
        "function AddNode(value: Integer): Integer;\nbegin\n"
        "  if count >= GetArrayLength(nodes) then SetArrayLength(nodes, count * 2 + 4);\n"
        "  nodes[count].value := value;\n  SetArrayLength(nodes[count].kids, 0);\n"
        "  Result := count;\n  count := count + 1;\nend;\n"
        "procedure Build(parent, depth, seed: Integer);\nvar k, child, nk: Integer;\nbegin\n"
        "  if depth = 0 then Exit;\n  nk := 1 + seed mod 3;\n  SetArrayLength(nodes[parent].kids, nk);\n"
        "  for k := 0 to nk - 1 do\n  begin\n    child := AddNode((seed * 31 + k * 7) mod 1000);\n"
        "    nodes[parent].kids[k] := child;\n    Build(child, depth - 1, (seed * 17 + k * 13 + 5) mod 101);\n"
        "  end;\nend;\n"
        "function Walk(index: Integer): Integer;\nvar k: Integer;\nbegin\n  Result := nodes[index].value;\n"
        "  for k := 0 to GetArrayLength(nodes[index].kids) - 1 do\n"
        "    Result := (Result + Walk(nodes[index].kids[k])) mod 1000003;\nend;\n"
        "begin\n  for r := 1 to 40 do\n  begin\n    SetArrayLength(nodes, 0);\n    count := 0;\n"
        "    i := AddNode(r);\n    Build(i, 4, r);\n    total := (total + Walk(i) + count) mod 1000003;\n  end;\n"
        "  echo(IntToStr(total) + ' ' + IntToStr(count));\n";
    const std::string nilRead = trees + "  i := AddNode(7);\n  total := total + nodes[i].kids[0];\nend.";
    const std::string pastEnd = trees + "  for r := 0 to 50 do\n  begin\n    i := AddNode(r);\n"
                                        "    SetArrayLength(nodes[i].kids, r mod 3 + 1);\n"
                                        "    nodes[i].kids[r mod 4] := r;\n  end;\nend.";
    const Case rows[] = {
        {"trees of small arrays, then an element of a nil array", nilRead.c_str(), "Out Of Range"},
        {"trees of small arrays, then an index past the end of a fresh array", pastEnd.c_str(), "Out Of Range"},
        {"var arguments at fields of elements, then one at an element past the end",
         "type TNode = record value: Integer; kids: array of Integer; end;\n"
         "var nodes: array of TNode; i, n: Integer;\n"
         "procedure Grow(var a: array of Integer; by: Integer);\nbegin\n"
         "  SetArrayLength(a, GetArrayLength(a) + by);\n  a[GetArrayLength(a) - 1] := by;\nend;\n"
         "begin\n  SetArrayLength(nodes, 6);\n  for i := 0 to 3000 do\n  begin\n"
         "    SetArrayLength(nodes[i mod 6].kids, i mod 5);\n    Grow(nodes[(i + 1) mod 6].kids, i mod 3 + 1);\n"
         "    n := n + GetArrayLength(nodes[i mod 6].kids) + nodes[(i + 1) mod 6].kids[0];\n  end;\n"
         "  echo(IntToStr(n));\n  Grow(nodes[n mod 6 + 6].kids, 1);\nend.",
         "Out Of Range"},
        {"arguments whose last operation follows their push, then a division by zero there",
         "function F(a, b: Integer): Integer;\nbegin\n  Result := a * 3 - b;\nend;\n"
         "var i, n, z: Integer;\nbegin\n  z := 7;\n  for i := 1 to 3000 do\n  begin\n"
         "    n := (n + F((i * 31 + n) mod 1000, (i * 17 + 5) mod z)) mod 100003;\n"
         "    if i = 2999 then begin echo(IntToStr(n)); z := 0; end;\n  end;\nend.",
         "divide by Zero"},
        {"case selectors and call cells left by blocks, then a division by zero in the callee",
         "function F(a, b: Integer; var r: Integer): Integer;\nbegin\n  r := r + a;\n"
         "  Result := a * 2 + 100000 div b;\nend;\n"
         "var code: array of Integer; i, pc, acc, r, e: Integer;\nbegin\n  SetArrayLength(code, 8);\n"
         "  for i := 0 to 7 do code[i] := (i * 5) mod 4;\n  for i := 1 to 3000 do\n  begin\n    pc := i mod 8;\n"
         "    case code[pc] + 1 of\n      1: acc := acc + F(code[pc] * 3, i mod 7 + 1, r);\n"
         "      2: acc := acc - F(i, code[(pc + 1) mod 8] + 1, code[pc]);\n"
         "      3: try acc := acc + F(pc, i mod 5, r); except e := e + 1; end;\n"
         "    else acc := acc xor F(pc, F(1, 2, r) mod 50 + 1, r);\n    end;\n"
         "    if i = 2000 then echo(IntToStr(acc) + ' ' + IntToStr(r) + ' ' + IntToStr(e) + ' ' + IntToStr(code[1]));\n"
         "    acc := acc mod 1000000 + F(code[pc], 2500 - i, r) mod 7;\n  end;\nend.",
         "divide by Zero"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Word splitting as scripts write it, in the main body: characters of a global text read
// in a loop (the text reassigned on the way), words cut out with Copy right after an `if`,
// looked up by comparing texts with fields of elements of elements; each ending in its
// failure at the same place on both paths.
TEST(Translation, WordsOfGlobalTextsAsThePlainInterpreter)
{
    const std::string head =
        "type TEntry = record word: string; count: Integer; end;\n"
        "var text, w, best: string; a, a2: AnsiString; b: array of array of TEntry;\n"
        "  i, p, start, h, k, n, round: Integer; found: Boolean;\n"
        "begin\n  SetArrayLength(b, 7);\n  a := 'ab cd';\n"
        "  for round := 1 to 60 do\n  begin\n"
        "    text := 'the cat' + IntToStr(round mod 5) + ' sat on the mat ' + IntToStr(round) + ' \xc3\xa9t\xc3\xa9 ';\n"
        "    start := 1;\n    a2 := IntToStr(round);\n    if (a2 >= a) and (a2 <> 'ab') then n := n + 1;\n"
        "    for p := 1 to Length(text) do\n"
        "      if text[p] = ' ' then\n      begin\n        w := Copy(text, start, p - start);\n"
        "        start := p + 1;\n        h := Length(w) mod 7;\n        found := False;\n"
        "        for k := 0 to GetArrayLength(b[h]) - 1 do\n"
        "          if b[h][k].word = w then\n          begin\n"
        "            b[h][k].count := b[h][k].count + 1;\n            found := True;\n            Break;\n"
        "          end;\n"
        "        if not found then\n        begin\n          k := GetArrayLength(b[h]);\n"
        "          SetArrayLength(b[h], k + 1);\n          b[h][k].word := w;\n          b[h][k].count := 1;\n"
        "        end;\n      end\n      else if a[p mod 5 + 1] = text[p] then n := n + 1;\n"
        "  end;\n  best := '';\n  for h := 0 to 6 do\n    for k := 0 to GetArrayLength(b[h]) - 1 do\n"
        "      if (b[h][k].count > n) or ((b[h][k].count = n) and (b[h][k].word < best)) then\n"
        "      begin\n        best := b[h][k].word;\n        n := b[h][k].count;\n      end;\n"
        "  echo(best + ' ' + IntToStr(n));\n";
    const Case rows[] = {
        {"a character past the global text", "  p := Length(text) + 1;\n  if text[p] = ' ' then n := 0;\nend.",
         "Out of string range"},
        {"an element past the end of an element", "  h := 3;\n  if b[h][GetArrayLength(b[h])].word = w then n := 0;\nend.",
         "Out Of Range"},
        {"an element past the end under a length", "  h := 7;\n  n := n + GetArrayLength(b[h]);\nend.", "Out Of Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike({c.name, (head + c.source).c_str(), c.error});
}

// Lines as scenarios make them: a UTF-16 text put into an 8-bit line as it is, or built
// with a name and non-ASCII brackets around it, in lines of every length one after the
// other (each built where a dropped one was); 8-bit literals with bytes that are not
// UTF-8, a half surrogate pair at a line's end; then an element past the end at the same
// place on both paths.
TEST(Translation, LinesIntoAnsiTextAsThePlainInterpreter)
{
    const char* source =
        "var hero: string; i, n: Integer; a: array of Integer; hi: WideChar;\n"
        "procedure Say(const name, text: string);\nvar line: AnsiString;\nbegin\n"
        "  if name = '' then line := text\n"
        "  else if i mod 3 = 0 then line := name + '\xE3\x80\x8C' + text + '\xE3\x80\x8D'\n"
        "  else line := name + '\xC3' + text + '\xFF!';\n"
        "  n := n + Length(line);\n  if i >= 2993 then echo(line);\nend;\n"
        "begin\n  SetArrayLength(a, 2);\n  hero := 'Aoi';\n  hi := #55357;\n"
        "  for i := 1 to 3000 do\n    case i mod 4 of\n"
        "      0: Say('', 'The bell rang. ' + IntToStr(i));\n"
        "      1: Say(hero, 'short');\n"
        "      2: Say('', hero + hi);\n"
        "      3: Say(hero + '\xC3\xA9', 'a much longer line that goes past the small buffers, ' + IntToStr(i) + ' \xC3\xA9');\n"
        "    end;\n"
        "  echo(IntToStr(n));\n  a[n mod 2 + 2] := 1;\nend.";
    const std::u16string longer = u"a much longer line that goes past the small buffers, ";
    const std::vector<std::u16string> want = {
        u"Aoi\uFFFDshort\uFFFD!", u"Aoi\uFFFD", u"Aoi\u00E9\uFFFD" + longer + u"2995 \u00E9\uFFFD!",
        u"The bell rang. 2996", u"Aoi\u300Cshort\u300D", u"Aoi\uFFFD",
        u"Aoi\u00E9\uFFFD" + longer + u"2999 \u00E9\uFFFD!", u"The bell rang. 3000", u"82948"};
    ExpectAlikeUnderEveryHook(source, "Out Of Range", [&](const Outcome& plain, Hook) { EXPECT_EQ(plain.out, want); });
    ExpectAlikeWithoutListener(source, "Out Of Range");
}

// Calls one after another in one expression (`F(a) + F(b)`: a return goes straight on to the
// next call), results added on the way back down a recursion, var and record parameters
// passed along; each ends in its failing case in a call made right after a return, or deep
// down such calls, at the same place on both paths.
TEST(Translation, CallsRightAfterReturnsAsThePlainInterpreter)
{
    const Case rows[] = {
        {"results added between calls, then a division by zero in the call after a return",
         "function Half(n: Integer): Integer;\nbegin\n  Result := 1000 div n;\nend;\n"
         "function Sum(n: Integer): Integer;\nbegin\n  if n < 2 then\n    Result := Half(n + 1)\n  else\n"
         "    Result := Sum(n - 1) + Sum(n - 2) + Half(n);\nend;\n"
         "var i, s: Integer;\nbegin\n  for i := 1 to 60 do\n    s := (s + Sum(i mod 12)) mod 100003;\n"
         "  echo(IntToStr(s));\n  s := Sum(6) + Half(0);\n  echo(IntToStr(s));\nend.",
         "divide by Zero"},
        {"var and record parameters through calls side by side, then recursion to the end of the stack",
         "type TP = record x, y: Integer; end;\n"
         "function Mix(var acc: Integer; const p: TP; k: Integer): Integer;\nbegin\n"
         "  acc := (acc + p.x * k + p.y) mod 10007;\n  Result := acc mod 100;\nend;\n"
         "function Walk(n: Integer; var acc: Integer; const p: TP): Integer;\nbegin\n  if n <= 0 then\n"
         "    Result := Mix(acc, p, 1)\n  else\n"
         "    Result := Walk(n - 1, acc, p) + Mix(acc, p, n) + Walk(n - 2, acc, p);\nend;\n"
         "function Deep(n: Integer; var acc: Integer): Integer;\nbegin\n"
         "  Result := Deep(n + 1, acc) + Deep(n + 2, acc);\nend;\n"
         "var i, s, acc: Integer; p: TP;\nbegin\n  for i := 1 to 150 do\n  begin\n"
         "    p.x := i; p.y := i mod 9;\n    s := (s + Walk(i mod 9, acc, p)) mod 100003;\n  end;\n"
         "  echo(IntToStr(s) + ' ' + IntToStr(acc));\n  s := Deep(0, acc);\nend.",
         "Out Of Stack Range"},
    };
    for (const Case& c : rows) {
        ExpectRowAlike(c);
    }
}

// A state machine as scripts write it: `case` arms whose jumps to the end leave the
// selector's temporaries alive past blocks cut by the host calls of later arms, in the
// main body and in a procedure; each ending in its failure inside an arm at the same
// place on both paths.
TEST(Translation, CaseArmsLeavingTheirTemporariesAsThePlainInterpreter)
{
    const std::string types = "type TState = (stIdle, stWalking, stRunning, stTalking);\n"
                              "  TItem = (itKey, itSword, itLamp, itMap);\n";
    const std::string loop =
        "  busy := [stTalking];\n  seed := 12345;\n  for i := 1 to 3000 do\n  begin\n"
        "    seed := (seed * 75 + 74) mod 65537;\n    ev := (seed div 7) mod 6;\n"
        "    if state in busy then\n    begin\n"
        "      if ev < 2 then state := stIdle else blocked := blocked + 1;\n      Continue;\n    end;\n"
        "    case ev of\n"
        "      0: if state <> stRunning then begin state := stWalking; changes := changes + 1; end;\n"
        "      1: begin state := stTalking; changes := changes + 100 div z; end;\n"
        "      2: if itSword in items then state := stRunning else blocked := blocked + 1;\n"
        "      3, 4:\n        begin\n          it := TItem(seed mod 4);\n"
        "          if not (it in items) then Include(items, it) else Exclude(items, it);\n        end;\n"
        "    else\n      if items * [itKey, itLamp] = [itKey, itLamp] then state := stIdle\n"
        "      else blocked := blocked + 1;\n    end;\n"
        "    if i = 2900 then\n    begin\n"
        "      echo(IntToStr(Ord(state)) + ' ' + IntToStr(changes) + ' ' + IntToStr(blocked));\n"
        "      z := 0;\n    end;\n  end;\n";
    const std::string vars = "  state: TState;\n  items: set of TItem;\n  busy: set of TState;\n"
                             "  ev, i, seed, changes, blocked: Integer;\n  it: TItem;\n";
    const std::string inMain = types + "var z: Integer;\n" + vars + "begin\n  z := 9;\n" + loop + "end.";
    const std::string inProc = types + "procedure Run(z: Integer);\nvar\n" + vars + "begin\n" + loop +
                               "end;\n\nbegin\n  Run(9);\nend.";
    const Case rows[] = {
        {"arms of a case in the main body, then a division by zero in one", inMain.c_str(), "divide by Zero"},
        {"arms of a case in a procedure, then a division by zero in one", inProc.c_str(), "divide by Zero"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Try statements in loops as scripts write them: errors raised in a callee and caught,
// raised again from an except part into an outer frame, an exit through a finally part,
// a break out of two frames; ending in an error through a finally part at the same
// place on both paths.
TEST(Translation, TryFramesInLoopsAsThePlainInterpreter)
{
    const Case row = {
        "try frames in a loop, then a division by zero through a finally part",
        "function Parse(const s: string): Integer;\nvar k: Integer;\nbegin\n  Result := 0;\n"
        "  for k := 1 to Length(s) do\n  begin\n"
        "    if (s[k] < '0') or (s[k] > '9') then RaiseException(erCustomError, 'bad ' + s);\n"
        "    Result := Result * 10 + Ord(s[k]) - 48;\n  end;\nend;\n"
        "function Guarded(i: Integer): Integer;\nbegin\n  Result := -1;\n  try\n"
        "    if i mod 7 = 0 then Exit;\n    Result := i * 2;\n  finally\n    Result := Result + 1;\n  end;\nend;\n"
        "var i, good, bad, t, z: Integer; e: string;\nbegin\n  z := 3;\n  for i := 1 to 3000 do\n  begin\n"
        "    if i mod 5 = 0 then e := IntToStr(i) + 'x' else e := IntToStr(i);\n"
        "    try\n      try\n        t := (t + Parse(e) + Guarded(i)) mod 100003;\n        good := good + 1;\n"
        "        if i = 2990 then Break;\n      except\n        bad := bad + 1;\n"
        "        if i mod 10 = 0 then RaiseException(erCustomError, 'again');\n      end;\n"
        "    except\n      t := t + Length(ExceptionParam);\n    end;\n  end;\n"
        "  echo(IntToStr(good) + ' ' + IntToStr(bad) + ' ' + IntToStr(t) + ' ' + IntToStr(i));\n"
        "  z := 0;\n  try\n    t := t div z;\n  finally\n    echo('finally');\n  end;\nend.",
        "divide by Zero"};
    ExpectRowAlike(row);
}

// Loops whose flag is pushed before the loop and popped after it, nested, around calls and
// recursion, left by Break and Exit: the blocks around them run as on the plain path, each
// row ending in its failure at the same place.
TEST(Translation, LoopsInsideLoopsAsThePlainInterpreter)
{
    const Case rows[] = {
        {"sorting a var array by recursion and inner loops, then an index past its end",
         "var a: array of Integer; i, n, seed, round, bad: Integer;\n"
         "procedure Sort(var a: array of Integer; lo, hi: Integer);\nvar i, j, pivot, t: Integer;\nbegin\n"
         "  while hi - lo > 6 do\n  begin\n    pivot := a[(lo + hi) div 2];\n    i := lo; j := hi;\n"
         "    while i <= j do\n    begin\n      while a[i] < pivot do i := i + 1;\n"
         "      while a[j] > pivot do j := j - 1;\n"
         "      if i <= j then begin t := a[i]; a[i] := a[j]; a[j] := t; i := i + 1; j := j - 1; end;\n"
         "    end;\n    if j - lo < hi - i then begin Sort(a, lo, j); lo := i; end\n"
         "    else begin Sort(a, i, hi); hi := j; end;\n  end;\n"
         "  for i := lo + 1 to hi do\n  begin\n    t := a[i];\n    j := i - 1;\n"
         "    while j >= lo do\n    begin\n      if a[j] <= t then Break;\n      a[j + 1] := a[j];\n"
         "      j := j - 1;\n    end;\n    a[j + 1] := t;\n  end;\nend;\n"
         "begin\n  n := 300;\n  seed := 42;\n  for round := 1 to 8 do\n  begin\n    SetArrayLength(a, n);\n"
         "    for i := 0 to n - 1 do\n    begin\n      seed := (seed * 75 + 74) mod 65537;\n"
         "      a[i] := seed mod 1000;\n    end;\n    Sort(a, 0, n - 1);\n"
         "    for i := 1 to n - 1 do\n      if a[i - 1] > a[i] then bad := bad + 1;\n  end;\n"
         "  echo(IntToStr(bad) + ' ' + IntToStr(a[0]) + ' ' + IntToStr(a[n - 1]));\n  Sort(a, n - 20, n);\nend.",
         "Out Of Range"},
        {"loops left by Break and Exit inside recursion, then a division by zero",
         "var cols: array of Boolean; n, count, z: Integer;\n"
         "function Scan(row, lim: Integer; var a: array of Boolean): Integer;\nvar c, k: Integer;\nbegin\n"
         "  Result := 0;\n  if row >= lim then begin Result := 1; Exit; end;\n  for c := 0 to n - 1 do\n"
         "    if not a[c] then\n    begin\n      a[c] := True;\n"
         "      Result := Result + Scan(row + 1, lim, a);\n      a[c] := False;\n      k := 0;\n"
         "      while k < c do begin if (k + row) mod 5 = 4 then Break; k := k + 1; end;\n"
         "      if (Result > 40) and (c mod 2 = 1) then Exit;\n      Result := Result + k mod 3;\n    end;\n"
         "end;\n"
         "begin\n  n := 6;\n  z := 5;\n  SetArrayLength(cols, n);\n"
         "  for count := 1 to 40 do z := z + Scan(0, count mod 4 + 1, cols) mod 7;\n"
         "  echo(IntToStr(z));\n  z := z div (z - z);\nend.",
         "divide by Zero"},
        {"a grid stepped by loops with computed bounds, then an element past a row",
         "const W = 12; H = 9;\ntype TGrid = array[0..H + 1] of array[0..W + 1] of Integer;\n"
         "var grid, next: TGrid; x, y, gen, n, seed: Integer;\nbegin\n  seed := 7;\n"
         "  for y := 1 to H do\n    for x := 1 to W do\n    begin\n"
         "      seed := (seed * 75 + 74) mod 65537;\n      grid[y][x] := seed mod 2;\n    end;\n"
         "  for gen := 1 to 30 do\n  begin\n    for y := 1 to H do\n      for x := 1 to W do\n      begin\n"
         "        n := grid[y - 1][x - 1] + grid[y - 1][x] + grid[y - 1][x + 1] + grid[y][x - 1] +\n"
         "             grid[y][x + 1] + grid[y + 1][x - 1] + grid[y + 1][x] + grid[y + 1][x + 1];\n"
         "        if (n = 3) or ((n = 2) and (grid[y][x] = 1)) then next[y][x] := 1 else next[y][x] := 0;\n"
         "      end;\n    grid := next;\n  end;\n  n := 0;\n"
         "  for y := 1 to H do\n    for x := 1 to W do\n      n := n + grid[y][x];\n"
         "  echo(IntToStr(n));\n  y := 3;\n  for x := W - 2 to W + 2 do\n    n := n + grid[y][x + W div 2];\nend.",
         "Out Of Range"},
        {"flags at indexes computed with a quotient, then a divisor of zero inside an index",
         "var f: array of Boolean; g: array of array of Integer; i, j, z, n: Integer;\nbegin\n"
         "  SetArrayLength(f, 64);\n  SetArrayLength(g, 8);\n  for i := 0 to 7 do SetArrayLength(g[i], 8);\n"
         "  z := 3;\n  for i := 1 to 3000 do\n  begin\n    j := (i * 7) mod 50;\n"
         "    if not f[j div z + 1] and not f[(j + i) mod 60] then f[j div z + 1] := True\n"
         "    else f[(j + i) mod 60] := False;\n"
         "    g[i mod 8][(i * 3) div z mod 8] := g[(i + 1) mod 8][j mod 8] + i mod 5;\n"
         "    if f[i mod 64] then n := n + g[j mod 8][(j + 1) div z mod 8];\n"
         "    if i = 2990 then begin echo(IntToStr(n)); z := 0; end;\n  end;\nend.",
         "divide by Zero"},
        {"queens on var arrays at computed indexes, then a diagonal past the end",
         "type TFlags = array of Boolean;\nvar cols, d1, d2: TFlags; n, solutions, extra: Integer;\n"
         "procedure Place(row: Integer; var cols, a, b: TFlags);\nvar c: Integer;\nbegin\n"
         "  if row = n then begin solutions := solutions + 1; Exit; end;\n  for c := 0 to n - 1 + extra do\n"
         "    if not cols[c] and not a[row + c] and not b[row - c + n - 1] then\n    begin\n"
         "      cols[c] := True; a[row + c] := True; b[row - c + n - 1] := True;\n"
         "      Place(row + 1, cols, a, b);\n"
         "      cols[c] := False; a[row + c] := False; b[row - c + n - 1] := False;\n    end;\nend;\n"
         "begin\n  n := 6;\n  SetArrayLength(cols, n + 1);\n  SetArrayLength(d1, 2 * n);\n"
         "  SetArrayLength(d2, 2 * n);\n  Place(0, cols, d1, d2);\n  echo(IntToStr(solutions));\n"
         "  extra := 1;\n  Place(0, cols, d1, d2);\nend.",
         "Out Of Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Double and Int64 arithmetic as programs write it: fields of records in a dynamic array at
// computed indexes, chains of operations in locals and globals, values of calls inside
// expressions, a global assigned through a var parameter that names it; each ending in its
// failure at the same place on both paths.
TEST(Translation, NumberChainsAsThePlainInterpreter)
{
    const std::string bodies =
        "type TBody = record x, y, vx, vy, mass: Double; end;\n"
        "var b: array of TBody; i, j, k, n: Integer; dx, dy, d2, f, e: Double;\nbegin\n  n := 9;\n"
        "  SetArrayLength(b, n);\n  for i := 0 to n - 1 do\n  begin\n    b[i].x := (i mod 4) * 1.5 + i * 0.25;\n"
        "    b[i].y := (i mod 3) * 2.0 - i * 0.125;\n    b[i].mass := 1.0 + (i mod 2);\n  end;\n"
        "  for k := 1 to 300 do\n    for i := 0 to n - 1 do\n      for j := i + 1 to n - 1 do\n      begin\n"
        "        dx := b[j].x - b[i].x;\n        dy := b[j].y - b[i].y;\n        d2 := dx * dx + dy * dy + 0.01;\n"
        "        f := 0.001 / (d2 * Sqrt(d2));\n        b[i].vx := b[i].vx + dx * b[j].mass * f;\n"
        "        b[j].vy := b[j].vy - dy * b[i].mass * f;\n        b[j].x := b[j].x + 0.001 * b[j].vx;\n      end;\n"
        "  for i := 0 to n - 1 do\n    e := e + 0.5 * b[i].mass * (b[i].vx * b[i].vx + b[i].vy * b[i].vy);\n"
        "  echo(IntToStr(Trunc(e * 1000000)));\n";
    const std::string readPast = bodies + "  j := n;\n  dx := b[j].x - b[i - 1].x;\n  echo('no');\nend.";
    const std::string writePast = bodies + "  i := n + 1;\n  b[i].vy := b[i - 2].vy * 2.0 + dx;\n  echo('no');\nend.";
    const Case rows[] = {
        {"records of doubles at computed indexes, then a field read past the end", readPast.c_str(), "Out Of Range"},
        {"records of doubles at computed indexes, then a field written past the end", writePast.c_str(),
         "Out Of Range"},
        {"Int64 products and remainders, then a remainder by zero",
         "var x, m, s: Int64; i: Integer;\nbegin\n  x := 1;\n  m := 2147483647;\n  for i := 1 to 3000 do\n  begin\n"
         "    x := (x * 48271) mod m;\n    s := (s + (x mod 1000) * (x mod 1000)) mod 1000000007;\n"
         "    if i = 2999 then\n    begin\n      echo(IntToStr(x) + ' ' + IntToStr(s));\n      m := 0;\n    end;\n"
         "  end;\nend.",
         "divide by Zero"},
        {"doubles in locals and a const array parameter, then an element past its end",
         "var u, v: array of Double; n, i, k: Integer;\n"
         "function A(i, j: Integer): Double;\nbegin\n  Result := 1.0 / ((i + j) * (i + j + 1) div 2 + i + 1);\nend;\n"
         "procedure Mul(const x: array of Double; var y: array of Double; m: Integer);\n"
         "var i, j: Integer; s, t: Double;\nbegin\n  for i := 0 to n - 1 do\n  begin\n    s := 0.0;\n"
         "    for j := 0 to m - 1 do\n    begin\n      t := x[j];\n      t := t * 0.5 - s / 64.0;\n"
         "      s := s + A(i, j) * x[j] + t / 1024.0;\n    end;\n    y[i] := s / (1.0 + Sqrt(s * s));\n  end;\nend;\n"
         "begin\n  n := 30;\n  SetArrayLength(u, n);\n  SetArrayLength(v, n);\n  for i := 0 to n - 1 do u[i] := 1.0;\n"
         "  for k := 1 to 4 do\n  begin\n    Mul(u, v, n);\n    Mul(v, u, n);\n  end;\n"
         "  echo(IntToStr(Trunc(u[3] * 1000000)));\n  Mul(u, v, n + 1);\nend.",
         "Out Of Range"},
        {"values of calls inside expressions (popped in the blocks after the calls), then an element past the end",
         "var y: array of Double; i, j, n: Integer; s: Double; x: Int64;\n"
         "function A(i, j: Integer): Double;\nbegin\n  Result := 1.0 / ((i + j) * (i + j + 1) div 2 + i + 1);\nend;\n"
         "function B(k: Integer): Integer;\nbegin\n  Result := k * 3 + 1;\nend;\n"
         "begin\n  SetArrayLength(y, 40);\n  for i := 0 to 39 do\n  begin\n    s := 0.0;\n    for j := 0 to 39 do\n"
         "    begin\n      s := s + A(i, j) * 2.0;\n      n := (n + B(j) * i) mod 100003;\n      x := x + B(n) * 7;\n"
         "      y[j + i div 39] := s - A(j, i);\n    end;\n"
         "    if i = 38 then echo(IntToStr(Trunc(s * 1000000)) + ' ' + IntToStr(n) + ' ' + IntToStr(x));\n"
         "  end;\nend.",
         "Out Of Range"},
        {"a global assigned through a var parameter that names it, then a nil array's element",
         "var g, h: Double; i: Integer; a: array of Double;\n"
         "procedure P(var x: Double);\nbegin\n  g := h * x;\n  g := g - x / 4.0;\nend;\n"
         "begin\n  g := 1.5;\n  for i := 1 to 3000 do\n  begin\n    h := 1.0 + (i mod 3) * 0.5;\n    P(g);\n"
         "    if g > 1000.0 then g := g / 1024.0;\n  end;\n  echo(IntToStr(Trunc(g * 1000000)));\n  P(a[i]);\nend.",
         "Out Of Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// One function entered from many calls in turn: var parameters naming globals, a local and
// another var parameter, an element; at several depths and side by side in expressions,
// where each call's cells lie where the one before put its own; then an element past the
// end passed by reference, at the same place on both paths.
TEST(Translation, EntriesFromCallsInTurnAsThePlainInterpreter)
{
    const Case rows[] = {
        {"var parameters of every kind in calls side by side and down a recursion",
         "var g, h, k, s, i: Integer; a: array of Integer;\n"
         "function Put(var r: Integer; v: Integer): Integer;\nbegin\n  r := (r + v) mod 1000;\n"
         "  Result := r * 2 + v;\nend;\n"
         "function Via(var r: Integer; n: Integer): Integer;\nbegin\n  Result := Put(r, n);\nend;\n"
         "function Deep(n: Integer; var r: Integer): Integer;\nvar loc: Integer;\nbegin\n  loc := n * 3;\n"
         "  if n > 0 then\n    Result := Deep(n - 1, r) + Put(r, n) + Put(loc, n) + Put(g, 7)\n"
         "  else\n    Result := Put(loc, 3) + Put(h, 1) + loc;\nend;\n"
         "begin\n  SetArrayLength(a, 4);\n  for i := 1 to 300 do\n  begin\n"
         "    s := (s + Put(g, i) + Put(h, i mod 7) + Put(k, 2)) mod 100003;\n"
         "    s := (s + Deep(i mod 5, k)) mod 100003;\n    s := (s + Deep(i mod 3, h)) mod 100003;\n"
         "    s := (s + Via(k, i)) mod 100003;\n    s := (s + Via(h, 5)) mod 100003;\n"
         "    s := (s + Put(a[i mod 4], i) + Put(g, 1)) mod 100003;\n  end;\n"
         "  echo(IntToStr(s) + ' ' + IntToStr(g) + ' ' + IntToStr(h) + ' ' + IntToStr(k) + ' ' + IntToStr(a[2]));\n"
         "  s := Put(a[i], 1);\nend.",
         "Out Of Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Calls whose parameters are texts, as scene scripts make them: literals (not ASCII among
// them) and UTF-16 and 8-bit variables passed as const and value parameters, a parameter
// handed on, a value parameter changed in the callee, a var text parameter, text results,
// an 8-bit variable passed as UTF-16 text; each ending in its failure at the same place on
// both paths (an exception raised inside a callee with text parameters, caught, then not;
// a recursion with text parameters to the end of the stack).
TEST(Translation, CallsWithTextParametersAsThePlainInterpreter)
{
    const std::string head =
        "var total, i: Integer; log, hero, back: string; a8: AnsiString;\n"
        "procedure Say(const name, text: string);\nvar line: AnsiString;\nbegin\n"
        "  if name = '' then line := text\n  else line := name + '\xe3\x80\x8c' + text + '\xe3\x80\x8d';\n"
        "  total := total + Length(line);\n  if total mod 97 < 3 then log := log + Copy(line, 1, 4);\nend;\n"
        "procedure Say8(const name: AnsiString; text: AnsiString);\nbegin\n"
        "  text := text + name;\n  total := total + Length(text);\nend;\n"
        "procedure Add(var acc: string; const s: string);\nbegin\n"
        "  if Length(acc) < 40 then acc := acc + s else acc := s;\nend;\n"
        "function Tag(const s: string; n: Integer): string;\nbegin\n"
        "  if n mod 7 = 0 then Result := s + '!' else Result := s;\nend;\n"
        "procedure Pass(const s: string; n: Integer);\nbegin\n  Say(s, s);\n"
        "  if n mod 500 = 499 then RaiseException(erCustomError, 'bad ' + s + IntToStr(n));\nend;\n"
        "function Deep(const s: string; t: AnsiString; n: Integer): Integer;\nbegin\n"
        "  if n < 0 then Result := Length(s) + Length(t) else Result := Deep(s, t, n + 1) + 1;\nend;\n"
        "begin\n  hero := 'Aoi';\n  a8 := 'R\xc3\xa9n';\n"
        "  for i := 1 to 3000 do\n  begin\n"
        "    Say('', 'The morning bell rang.');\n    Say(hero, '\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf');\n"
        "    Say8(a8, '\xc3\xbcn\xc3\xaf" "code');\n    Say(a8, hero);\n    Add(back, hero);\n"
        "    try\n      Pass(Tag(hero, i), i);\n    except\n      log := log + ExceptionParam;\n    end;\n"
        "    hero := Tag(hero, i);\n    if Length(hero) > 9 then hero := 'Aoi';\n"
        "    total := total + Deep(hero, a8, -3);\n  end;\n"
        "  echo(log + ' ' + IntToStr(total) + ' ' + hero + ' ' + back + ' ' + a8);\n";
    const std::string raised = head + "  Pass('end', 499);\nend.";
    const std::string deep = head + "  total := Deep(hero, a8, 0);\nend.";
    const Case rows[] = {
        {"texts passed to procedures, then an exception raised in a callee with text parameters", raised.c_str(),
         "bad end499"},
        {"texts passed to procedures, then a recursion with text parameters to the end of the stack", deep.c_str(),
         "Out Of Stack Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Texts built with calls of IntToStr among their parts (the values go straight into the
// text, the hook running before each call as before any host routine): into UTF-16 and
// 8-bit variables and into a parameter, with non-ASCII brackets, 8-bit literals that are
// not UTF-8, a half surrogate pair right before a call's value, empty texts, the longest
// number, an element as the number; then an element past the end in a part after a call,
// at the same place on both paths.
TEST(Translation, ConcatenationsWithCallsAsThePlainInterpreter)
{
    const char* source =
        "var hero, w: string; narrow: AnsiString; i, j, n, k: Integer; big: Int64; a: array of Integer;\n"
        "  names: array of string; hi: WideChar;\n"
        "procedure Note(const text: string);\nbegin\n  n := n + Length(text);\n  if i >= 2998 then echo(text);\nend;\n"
        "begin\n  SetArrayLength(a, 3);\n  SetArrayLength(names, 3);\n"
        "  names[0] := 'Ren';\n  names[2] := 'Ao' + #55357;\n  hero := 'Aoi';\n  hi := #55357;\n"
        "  big := -9223372036854775807 - 1;\n"
        "  for i := 1 to 3000 do\n  begin\n    k := i mod 3;\n"
        "    w := 'Day ' + IntToStr(i) + ': ' + hero + '! ' + IntToStr(a[k]) + ' left';\n    Note(w);\n"
        "    narrow := names[k] + '\xE3\x80\x8C' + IntToStr(big) + '\xE3\x80\x8D' + hero + '\xC3\xFF';\n"
        "    Note(narrow);\n"
        "    Note(hero + hi + IntToStr(i) + names[k]);\n"
        "    Note(names[1] + IntToStr(k) + '' + names[1]);\n"
        "    a[k] := a[k] + 1;\n"
        "    j := k + i div 3000 * 5;\n"
        "    w := names[k] + IntToStr(i) + names[j];\n"
        "  end;\nend.";
    const std::vector<std::u16string> want = {
        u"Day 2998: Aoi! 999 left",
        u"\u300C-9223372036854775808\u300DAoi\uFFFD\uFFFD",
        u"Aoi\xD83D" u"2998",
        u"1",
        u"Day 2999: Aoi! 999 left",
        u"Ao\uFFFD\u300C-9223372036854775808\u300DAoi\uFFFD\uFFFD",
        u"Aoi\xD83D" u"2999Ao\xD83D",
        u"2",
        u"Day 3000: Aoi! 999 left",
        u"Ren\u300C-9223372036854775808\u300DAoi\uFFFD\uFFFD",
        u"Aoi\xD83D" u"3000Ren",
        u"0",
    };
    ExpectAlikeUnderEveryHook(source, "Out Of Range", [&](const Outcome& plain, Hook) { EXPECT_EQ(plain.out, want); });
    ExpectAlikeWithoutListener(source, "Out Of Range");
}

// 8-bit parts of texts built in UTF-16, read as the addition converts them: an 8-bit text
// with a character past ASCII, one with a cut sequence, lone bytes and a four-byte
// sequence (a surrogate pair), empty or not, and an 8-bit character past ASCII, appended
// to a UTF-16 text (an accumulation, one with IntToStr among its parts, a concatenation
// into another variable) and into an 8-bit variable; a surrogate pair split by an 8-bit
// part between its halves (empty: the pair whole; not: two lone halves). Then an element
// past the end at the same place on both paths.
TEST(Translation, EightBitPartsOfTextsAsThePlainInterpreter)
{
    const char* source =
        "var w, u, t: string; a, b, z, n8, m8: AnsiString; e, c: Char; h, lo: WideChar; i, n: Integer;\n"
        "  x: array of Integer;\n"
        "begin\n  SetArrayLength(x, 2);\n  a := 'ab\xC3\xA9';\n"
        "  b := 'x' + Chr(195) + Chr(255) + 'y' + Chr(240) + Chr(159) + Chr(152) + Chr(128) + 'z' + Chr(226);\n"
        "  e := Chr(233);\n  c := 'q';\n  h := #$D83D;\n  lo := #$DE00;\n"
        "  for i := 1 to 3000 do\n  begin\n    if i mod 2 = 0 then z := '' else z := b;\n"
        "    w := w + a + e + z + c;\n    t := t + z + IntToStr(i) + a + e;\n    u := h + z + lo + a;\n"
        "    n8 := u + b + h;\n    m8 := w + z + IntToStr(i) + e + h;\n"
        "    if Length(w) > 200 then w := Copy(w, 100, 50);\n    if Length(t) > 200 then t := Copy(t, 100, 50);\n"
        "    n := n + Length(u) + Length(n8) + Length(m8) + Length(w) + Length(t);\n"
        "    if i >= 2999 then begin echo(u); echo(n8); echo(Copy(m8, Length(m8) - 13, 99)); "
        "echo(Copy(t, Length(t) - 12, 99)); end;\n  end;\n"
        "  echo(IntToStr(n));\n  n := x[n mod 2 + 2];\nend.";
    // The text and the pair split by it, as the last two passes leave them (z not empty, then empty).
    const std::u16string bad = u"x\uFFFD\uFFFDy\U0001F600z\uFFFD";
    const std::pair<std::size_t, std::u16string> want[] = {
        {0, u"\xD83D" + bad + u"\xDE00" u"ab\u00E9"},
        {1, u"\uFFFD" + bad + u"\uFFFD" u"ab\u00E9" + bad + u"\uFFFD"},
        {4, u"\U0001F600" u"ab\u00E9"},
        {5, u"\U0001F600" u"ab\u00E9" + bad + u"\uFFFD"},
    };
    ExpectAlikeUnderEveryHook(source, "Out Of Range", [&](const Outcome& plain, Hook) {
        ASSERT_EQ(plain.out.size(), 9u);
        for (const auto& [k, text] : want)
            EXPECT_EQ(plain.out[k], text) << k;
    });
    ExpectAlikeWithoutListener(source, "Out Of Range");
}

// The player's hook asking for itself again from inside the hook before IntToStr in the
// middle of a text being built (into another variable, or appended to its own with 8-bit
// parts among the parts): the run goes on one instruction at a time from the cells the
// plain interpreter has after that call (the text so far, the digits; the variable
// appended to as it was), with the same texts and the same hook calls on both paths.
TEST(Translation, HookRequestsInsideConcatenationsAsThePlainInterpreter)
{
    const char* source =
        "var hero, w, t: string; narrow, a: AnsiString; i, n, m: Integer;\n"
        "begin\n  hero := 'Aoi';\n  a := 'x' + Chr(200);\n  for i := 1 to 3000 do\n  begin\n"
        "    w := 'Day ' + IntToStr(i) + ': ' + hero + '! ' + IntToStr(n) + ' left';\n"
        "    narrow := hero + '\xE3\x80\x8C' + IntToStr(i * 2) + '\xE3\x80\x8D';\n"
        "    t := t + a + IntToStr(i) + hero + IntToStr(m) + a + ';';\n"
        "    n := n + Length(w) + Length(narrow);\n    m := m + Length(t);\n"
        "    if Length(t) > 90 then t := Copy(t, 40, 30);\n"
        "    if i mod 1000 = 0 then begin echo(w); echo(narrow); echo(t); end;\n  end;\n"
        "  echo(IntToStr(n) + ' ' + IntToStr(m));\nend.";
    std::vector<std::u16string> want;
    int wantHooks = 0;
    for (bool translate : {false, true}) {
        SCOPED_TRACE(translate);
        EchoHost h(source);
        int hooks = 0;
        UsePlayerHook(h, translate, hooks);
        h.ps.OnLine = [&hooks](TPSScript* s) {
            if (++hooks % 3 == 0)
                s->RequestLine();
        };
        ASSERT_EQ(h.Run(), "");
        EXPECT_EQ(h.ps.Exec().ProcTranslated(h.ps.Exec().MainProcNo()), translate);
        if (!translate) {
            want = h.out;
            wantHooks = hooks;
            ASSERT_EQ(want.size(), 10u);
            EXPECT_EQ(want[6], u"Day 3000: Aoi! 112289 left");
        } else {
            EXPECT_EQ(h.out, want);
            EXPECT_EQ(hooks, wantHooks);
        }
    }
}

// IntToStr of a value computed in a 32-bit temporary (`IntToStr(n + 1)`), alone and among
// the parts of a text: sums, differences and products that wrap around in 32 bits before
// the call widens them, an element as the operand, an Int64 one beside (not taken); each
// row ending in an element past the end read for the number, at the same place on both paths.
TEST(Translation, IntToStrOfComputedNumbersAsThePlainInterpreter)
{
    const char* body =
        "var w, hero: string; line: AnsiString; i, k, j: Integer; big: Int64; a: array of Integer;\n"
        "begin\n  SetArrayLength(a, 3);\n  hero := 'Aoi';\n  big := 9223372036854775800;\n"
        "  for i := 1 to 3000 do\n  begin\n    k := i mod 3;\n    a[k] := a[k] + i;\n";
    const std::string text = std::string(body) +
        "    w := 'Day ' + IntToStr(i * 1000003) + ', ' + hero + ' ' + IntToStr(a[k] - 7) + '/' + IntToStr(big + i);\n"
        "    line := hero + '\xE3\x80\x8C' + IntToStr(2147483000 + i) + '\xE3\x80\x8D';\n"
        "    if i mod 1000 = 0 then begin echo(w); echo(line); end;\n"
        "    j := k + i div 3000 * 3;\n    w := hero + IntToStr(a[j] + 1);\n  end;\nend.";
    const std::string alone = std::string(body) +
        "    w := IntToStr(i * 1000003);\n    hero := IntToStr(a[k] - i);\n"
        "    if i mod 1000 = 0 then begin echo(w); echo(hero); end;\n"
        "    j := k + i div 3000 * 3;\n    w := IntToStr(a[j] * 2);\n  end;\nend.";
    const Case rows[] = {
        {"numbers computed for IntToStr among a text's parts", text.c_str(), "Out Of Range"},
        {"numbers computed for IntToStr on their own", alone.c_str(), "Out Of Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
    const Outcome plain = ExpectAlikeWithoutListener(text, "Out Of Range");
    ASSERT_EQ(plain.out.size(), 6u);
    EXPECT_EQ(plain.out[4], u"Day -1294958296, Aoi 1501493/-9223372036854772816");
    EXPECT_EQ(plain.out[5], u"Aoi\u300C-2147481296\u300D");
}

// Loops whose test and body make one block (a jump back to the block's own head), and
// elements of var array parameters read and written at computed indexes, as programs
// write them: searches, shifts, flags; each ending in its failure inside such a loop.
TEST(Translation, LoopsOfOneBlockAsThePlainInterpreter)
{
    const Case rows[] = {
        {"searches by one-block loops over elements, then a search running past the end",
         "var a: array of Integer; i, j, n, s, round: Integer;\nbegin\n  n := 60;\n  SetArrayLength(a, n);\n"
         "  for i := 0 to n - 1 do a[i] := (i * 37) mod 101;\n  a[n - 1] := 200;\n  a[0] := -5;\n"
         "  for round := 1 to 80 do\n  begin\n    i := 0;\n    while a[i] < 95 + round mod 7 do i := i + 1;\n"
         "    j := n - 1;\n    while a[j] > round mod 9 do j := j - 1;\n    s := s + i * 3 + j;\n"
         "    a[(round * 7) mod (n - 2) + 1] := (a[i] + a[j] + round) mod 97;\n  end;\n  echo(IntToStr(s));\n"
         "  i := 0;\n  while a[i] <> 1000 do i := i + 1;\n  echo('no');\nend.",
         "Out Of Range"},
        {"one-block loops left by Break, and a repeat, over a var array, then a nil array",
         "var a, none: array of Integer; i, s: Integer;\n"
         "function Find(var x: array of Integer; v, lo: Integer): Integer;\nvar k: Integer;\nbegin\n"
         "  k := lo + 1;\n  while k < 40 do\n  begin\n    if x[k] = v then Break;\n    k := k + 1;\n  end;\n"
         "  Result := k;\n  repeat\n    k := k - 1;\n  until (k < lo) or (x[k] mod 3 = 0);\n  Result := Result + k;\nend;\n"
         "begin\n  SetArrayLength(a, 40);\n  for i := 0 to 39 do a[i] := (i * 11) mod 23;\n"
         "  for i := 1 to 400 do s := s + Find(a, i mod 25, i mod 7);\n  echo(IntToStr(s));\n"
         "  s := s + Find(none, 3, 0);\nend.",
         "Out Of Range"},
        {"a one-block loop whose step divides, then a divisor of zero in it",
         "var k, d, s, round: Integer;\nbegin\n  d := 7;\n  for round := 1 to 300 do\n  begin\n    k := round;\n"
         "    while k div d < 60 do k := k + round mod 5 + 1;\n    s := (s + k) mod 10007;\n"
         "    if round = 290 then begin echo(IntToStr(s)); d := 0; end;\n  end;\nend.",
         "divide by Zero"},
        {"flags and counts of var array parameters at computed indexes, then a flag written past the end",
         "type TFlags = array of Boolean;\nvar f: TFlags; c: array of Integer; i, n, s: Integer;\n"
         "procedure Mark(var f: TFlags; var c: array of Integer; at, w: Integer);\nvar j: Integer;\nbegin\n"
         "  j := at;\n  while j < at + w do\n  begin\n    if not f[j + 1] and not f[j * 2 - at] then f[j + 1] := True\n"
         "    else f[j * 2 - at] := not f[j + 1];\n    c[j - at + 1] := c[j - at] + Ord(f[j + 1]);\n    j := j + 1;\n"
         "  end;\nend;\n"
         "begin\n  n := 32;\n  SetArrayLength(f, 2 * n);\n  SetArrayLength(c, n);\n"
         "  for i := 1 to 500 do\n  begin\n    Mark(f, c, i mod 13, i mod 9 + 1);\n    s := (s + c[i mod 9]) mod 10007;\n"
         "  end;\n  echo(IntToStr(s));\n  Mark(f, c, 0, n);\nend.",
         "Out Of Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Loops right after loops (the flag of one popped, the next one's pushed), in the main
// body and inside a partition on a var array; each ending inside such a loop.
TEST(Translation, LoopsAfterLoopsAsThePlainInterpreter)
{
    const Case rows[] = {
        {"searches one after another, then a search running past the end",
         "var a: array of Integer; i, j, k, n, s, round: Integer;\nbegin\n  n := 40;\n  SetArrayLength(a, n);\n"
         "  for i := 0 to n - 1 do a[i] := (i * 29) mod 41;\n  for round := 1 to 300 do\n  begin\n"
         "    i := round mod 7;\n    j := n - 1 - round mod 5;\n    k := 0;\n    while a[i] < 30 do i := i + 1;\n"
         "    while a[j] > 10 do j := j - 1;\n    while (k < n) and (a[k] <> a[(round * 3) mod n]) do k := k + 1;\n"
         "    s := (s + i * 7 + j * 3 + k) mod 100003;\n    if round = 299 then echo(IntToStr(s));\n  end;\n"
         "  k := 0;\n  while a[k] < 40 do k := k + 2;\n  while (k < n) and (a[k] <> 1000) do k := k + 1;\n"
         "  echo('no');\nend.",
         "Out Of Range"},
        {"partitions of a var array by inner loops, then a pivot no element reaches",
         "var a: array of Integer; i, s, round: Integer;\n"
         "procedure Part(var x: array of Integer; lo, hi, p: Integer; var r: Integer);\nvar i, j, t: Integer;\nbegin\n"
         "  i := lo;\n  j := hi;\n  while i <= j do\n  begin\n    while x[i] < p do i := i + 1;\n"
         "    while x[j] > p do j := j - 1;\n"
         "    if i <= j then begin t := x[i]; x[i] := x[j]; x[j] := t; i := i + 1; j := j - 1; end;\n  end;\n"
         "  r := r + i * 3 - j;\nend;\n"
         "begin\n  SetArrayLength(a, 50);\n  for round := 1 to 200 do\n  begin\n"
         "    for i := 0 to 49 do a[i] := (i * 17 + round) mod 53;\n    Part(a, 0, 49, a[round mod 50], s);\n  end;\n"
         "  echo(IntToStr(s));\n  Part(a, 0, 49, 1000, s);\nend.",
         "Out Of Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// `not` of Booleans as programs write it: of elements at computed indexes (of a var array
// parameter, of a static array), of variables, inside conditions and assignments, in arms a
// jump lands in; ending in an element past the end and in a nil array.
TEST(Translation, NegatedFlagsAsThePlainInterpreter)
{
    const std::string flags =
        "type TRow = array[0..15] of Boolean;\n"
        "var f, none: array of Boolean; g: TRow; i, j, n, s: Integer; u, v: Boolean;\n"
        "function Count(var x: array of Boolean; k: Integer): Integer;\nvar m: Integer;\nbegin\n  Result := 0;\n"
        "  for m := 0 to k do\n    if not x[m * 2 mod 30] or not x[(m + k) mod 30] then Result := Result + 1\n"
        "    else if not (x[m] and not x[m + 1]) then Result := Result + 2;\nend;\n"
        "begin\n  SetArrayLength(f, 32);\n  for i := 1 to 600 do\n  begin\n    j := (i * 7) mod 29;\n"
        "    u := not f[j + 1];\n    v := not u;\n    f[j] := not f[j * 3 mod 31] and v or not g[i mod 16];\n"
        "    g[(i + j) mod 16] := not g[j mod 16] and not f[i mod 32];\n    if not u and not (not v) then s := s + 1;\n"
        "    s := (s * 3 + Count(f, i mod 12)) mod 10007;\n  end;\n  echo(IntToStr(s));\n";
    const std::string past = flags + "  n := 16;\n  for i := 0 to 40 do\n    if not g[i mod n] or not f[i] then s := s + i;\n"
                                     "  echo('no');\nend.";
    const std::string nil = flags + "  s := s + Count(none, 2);\n  echo('no');\nend.";
    const Case rows[] = {
        {"negated flags, then a negated element past the end", past.c_str(), "Out Of Range"},
        {"negated flags, then the negated elements of a nil array", nil.c_str(), "Out Of Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Sets of up to eight bytes computed in blocks: unions, differences, intersections,
// comparisons and Include/Exclude (of ordinals outside the set too, which change nothing)
// on globals, locals, var parameters, record fields and array elements; each row ending in
// its failure at the same place on both paths.
TEST(Translation, SmallSetsInBlocksAsThePlainInterpreter)
{
    // Sets of one byte, of six (41 members) and of four (30 members).
    std::string cells = "c0", words = "w0";
    for (int n = 1; n <= 40; ++n)
        cells += ", c" + std::to_string(n);
    for (int n = 1; n < 30; ++n)
        words += ", w" + std::to_string(n);
    const std::string types = "type TItem = (itKey, itSword, itLamp, itMap, itRope, itCoin);\n"
                              "  TItems = set of TItem;\n  TCell = (" + cells + ");\n  TBig = set of TCell;\n"
                              "  TW = (" + words + ");\n  TWord = set of TW;\n"
                              "  TRec = record n: Integer; flags: TItems; end;\n";
    const std::string touch = "procedure Touch(var s: TItems; it: TItem);\nbegin\n"
                              "  if it in s then Exclude(s, it) else Include(s, it);\nend;\n";
    const std::string loop =
        "  SetArrayLength(arr, 4);\n  for i := 1 to 3000 do\n  begin\n    k := (i * 7) mod 9;\n"
        "    it := TItem(k mod 6);\n    Include(items, TItem(k));\n    if k mod 3 = 0 then Exclude(items, it);\n"
        "    other := items * [itKey, itLamp, itCoin];\n"
        "    if other <> [] then other := other + [itMap] else other := other - [itKey];\n"
        "    if (other <= items) or (items >= r.flags) then n := n + 1;\n"
        "    if other = [itKey, itMap] then n := n + 10;\n"
        "    Include(big, (i * 13) mod 41);\n    Exclude(big, k - 4);\n    Exclude(big, (i * 5) mod 43);\n"
        "    big2 := big * [c1, c7, c20, c33, c40];\n    if big2 = [] then n := n + 100;\n"
        "    if big2 >= big then n := n + 7;\n"
        "    Include(w, i mod 32);\n    if i mod 5 = 0 then Exclude(w, (i * 3) mod 32);\n"
        "    if w29 in w then n := n + 1000;\n    Touch(r.flags, it);\n    Include(arr[i mod 4], it);\n"
        "    if arr[i mod 4] >= other then arr[i mod 4] := arr[i mod 4] - [itKey, itMap];\n"
        "    if r.flags <= arr[i mod 4] then n := n + 3;\n"
        "    if i mod 500 = 0 then\n      echo(IntToStr(n) + ' ' + IntToStr(Ord(itCoin in items)) + IntToStr(Ord(itKey in other)) +\n"
        "        IntToStr(Ord(c5 in big)) + IntToStr(Ord(itMap in r.flags)) + IntToStr(Ord(itLamp in arr[3])));\n";
    const std::string vars = "  items, other: TItems;\n  big, big2: TBig;\n  w: TWord;\n  r: TRec;\n"
                             "  arr: array of TItems;\n  i, k, n: Integer;\n  it: TItem;\n";
    // Past the loop: an ordinal past the set's range asked for (the plain interpreter's error).
    const std::string inMain = types + touch + "var\n" + vars + "begin\n" + loop +
                               "  end;\n  k := k + 7;\n  if TItem(k) in items then n := 0;\n  echo('no');\nend.";
    // Inside the loop: a division by zero right after the sets changed in the same statement run.
    const std::string inProc = types + touch + "procedure Run(z: Integer);\nvar\n" + vars + "begin\n" + loop +
                               "    if i = 2990 then z := 0;\n    Include(items, itRope);\n    n := n + 100 div z;\n"
                               "  end;\nend;\n\nbegin\n  Run(9);\nend.";
    const Case rows[] = {
        {"small sets in the main body, then an ordinal past a set's range", inMain.c_str(),
         "Out of Record Fields Range"},
        {"small sets in a procedure, then a division by zero after a set changed", inProc.c_str(), "divide by Zero"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// A try statement entered again and again (its frame made once and used again): what the
// frame caught last time is gone, so ExceptionParam reads empty in a try part where no
// error was raised, as in a frame made new; ending in a division by zero past the loop.
TEST(Translation, TryFramesEnteredAgainStartEmpty)
{
    const char* source =
        "var i, n: Integer; s: string;\nbegin\n  for i := 1 to 3000 do\n  begin\n    try\n"
        "      if i mod 3 = 0 then RaiseException(erCustomError, 'bad entry number ' + IntToStr(i));\n"
        "      n := n + 1;\n    except\n      n := n + Length(ExceptionParam);\n    end;\n    try\n"
        "      s := ExceptionParam;\n      if s <> '' then echo('left over: ' + s);\n    finally\n"
        "      n := n + 1;\n    end;\n  end;\n  echo(IntToStr(n));\n  n := n div (i - i);\nend.";
    ExpectAlikeUnderEveryHook(source, "divide by Zero", [](const Outcome& plain, Hook) {
        ASSERT_EQ(plain.out.size(), 1u);
        EXPECT_EQ(plain.out[0], u"25631");
    });
    ExpectAlikeWithoutListener(source, "divide by Zero");
}

// SetArrayLength in translated code as programs use it: small arrays in records of a
// growing array, arrays of texts resized while a var parameter names one of their elements,
// lengths from unsigned and negative values, results and locals; each ending in its failure
// at the same place on both paths.
TEST(Translation, ArrayLengthsSetAsThePlainInterpreter)
{
    const Case rows[] = {
        {"a tree of records with arrays of child indexes, then a child past a negative length",
         "type TNode = record value: Integer; kids: array of Integer; end;\n"
         "var nodes: array of TNode; count, round, total, i, cut: Integer;\n"
         "function AddNode(value: Integer): Integer;\nbegin\n"
         "  if count >= GetArrayLength(nodes) then SetArrayLength(nodes, count * 2 + 3);\n"
         "  nodes[count].value := value;\n  SetArrayLength(nodes[count].kids, 0);\n"
         "  Result := count;\n  count := count + 1;\nend;\n"
         "procedure Build(parent, depth, seed: Integer);\nvar k, child, nk: Integer;\nbegin\n"
         "  if depth = 0 then Exit;\n  nk := 1 + seed mod 3;\n  SetArrayLength(nodes[parent].kids, nk);\n"
         "  for k := 0 to nk - 1 do\n  begin\n    child := AddNode((seed * 31 + k * 7) mod 1000);\n"
         "    nodes[parent].kids[k] := child;\n    Build(child, depth - 1, (seed * 17 + k * 13 + 5) mod 101);\n"
         "  end;\n  SetArrayLength(nodes[parent].kids, nk - cut);\nend;\n"
         "function Walk(index: Integer): Integer;\nvar k: Integer;\nbegin\n  Result := nodes[index].value;\n"
         "  for k := 0 to GetArrayLength(nodes[index].kids) - 1 do\n"
         "    Result := (Result + Walk(nodes[index].kids[k])) mod 1000003;\nend;\n"
         "begin\n  for round := 1 to 12 do\n  begin\n    SetArrayLength(nodes, 0);\n    count := 0;\n"
         "    i := AddNode(round);\n    if round = 12 then cut := 5;\n    Build(i, 5, round);\n"
         "    total := (total + Walk(i) + count) mod 1000003;\n  end;\n"
         "  echo(IntToStr(total) + ' ' + IntToStr(count) + ' ' + IntToStr(GetArrayLength(nodes[i].kids)));\n"
         "  total := nodes[i].kids[0];\nend.",
         "Out Of Range"},
        {"arrays of texts resized while a var parameter names an element, then one too long",
         "var words: array of string; i, n: Integer; c: Cardinal;\n"
         "procedure Touch(var s: string; k: Integer);\nbegin\n  SetArrayLength(words, k);\n"
         "  s := s + 'x';\n  SetArrayLength(words, k + 2);\n  words[k + 1] := s;\nend;\n"
         "begin\n  for i := 1 to 400 do\n  begin\n    c := i mod 7 + 3;\n    SetArrayLength(words, c);\n"
         "    words[c - 1] := IntToStr(i);\n    Touch(words[1], i mod 3);\n"
         "    n := n + Length(words[GetArrayLength(words) - 1]) + GetArrayLength(words);\n  end;\n"
         "  echo(IntToStr(n) + ' ' + words[GetArrayLength(words) - 1]);\n"
         "  n := 100000000;\n  SetArrayLength(words, n * 3);\n  echo('no');\nend.",
         "Exception: Out of memory"},
        {"arrays in locals, results and records of texts, then an element of an emptied array",
         "type TRec = record name: string; tags: array of string; end;\n"
         "  TInts = array of Integer;\n"
         "var recs: array of TRec; i, j, s: Integer; g: TInts; r: TRec;\n"
         "function Make(n: Integer): TInts;\nvar k: Integer;\nbegin\n  SetArrayLength(Result, n);\n"
         "  for k := 0 to n - 1 do Result[k] := k * n;\nend;\n"
         "function MakeRec(n: Integer): TRec;\nbegin\n  SetArrayLength(Result.tags, n + 1);\n"
         "  Result.tags[n] := IntToStr(n);\nend;\n"
         "procedure Fill(n: Integer);\nvar a: TInts; k: Integer;\nbegin\n  SetArrayLength(a, n);\n"
         "  for k := 0 to n - 1 do a[k] := k;\n  SetArrayLength(a, n div 2);\n"
         "  for k := 0 to GetArrayLength(a) - 1 do s := s + a[k];\nend;\n"
         "begin\n  SetArrayLength(recs, 4);\n  for i := 1 to 300 do\n  begin\n    j := i mod 4;\n"
         "    SetArrayLength(recs[j].tags, i mod 5 + 1);\n    recs[j].tags[i mod 5] := IntToStr(i);\n"
         "    Fill(i mod 9);\n    Make(i mod 6);\n    MakeRec(i mod 3);\n"
         "    r := MakeRec(i mod 7);\n    s := s + Length(r.tags[i mod 7]);\n    g := Make(i mod 4 + 1);\n"
         "    s := s + g[i mod 4] + GetArrayLength(recs[j].tags);\n  end;\n"
         "  echo(IntToStr(s) + ' ' + recs[1].tags[GetArrayLength(recs[1].tags) - 1]);\n"
         "  SetArrayLength(recs[2].tags, 0);\n  echo(recs[2].tags[0]);\nend.",
         "Out Of Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Variants computed as scripts write them, `d := a op b` (a move, then the operation on the
// same place: one step in a block) into globals, locals, var parameters and elements, with
// VarType answers compared into Booleans; ending in a text that cannot be a number, at the
// same place on both paths.
TEST(Translation, VariantMovesAndOperationsAsOneStepAsThePlainInterpreter)
{
    const Case row = {"variants moved and computed on one place, then a text in a sum",
        "var vs: array of Variant; i, n: Integer; v, acc, w: Variant; d: Double; t, u: Boolean;\n"
        "procedure Step(var x: Variant; const y: Variant);\n"
        "var loc: Variant;\n"
        "begin\n"
        "  loc := y * 3;\n"
        "  x := loc - 2;\n"
        "end;\n"
        "begin\n"
        "  SetArrayLength(vs, 6);\n"
        "  for i := 0 to 5 do\n"
        "    if i mod 3 = 2 then vs[i] := 'w' + IntToStr(i) else if i mod 3 = 1 then vs[i] := i * 0.25 else vs[i] := i;\n"
        "  acc := 0;\n"
        "  for i := 1 to 3000 do\n"
        "  begin\n"
        "    v := vs[i mod 6];\n"
        "    t := VarType(v) >= varString;\n"
        "    u := (VarType(v) < varDouble) or (VarType(v) <> varInteger);\n"
        "    if t then n := n + 1\n"
        "    else\n"
        "    begin\n"
        "      acc := v + 1;\n"
        "      w := acc * 2;\n"
        "      vs[i mod 6] := v + i;\n"
        "      vs[(i + 3) mod 6] := vs[(i + 3) mod 6] - 1;\n"
        "      Step(w, v);\n"
        "      if u then n := n + 2;\n"
        "      if acc > 100000 then acc := acc - 100000;\n"
        "    end;\n"
        "  end;\n"
        "  d := acc + w;\n"
        "  echo(IntToStr(n) + ' ' + IntToStr(Trunc(d)) + ' ' + IntToStr(Trunc(vs[0] + vs[1])));\n"
        "  w := vs[2] + 1;\n"
        "  echo('no');\n"
        "end.",
        "Exception: Could not convert variant"};
    ExpectRowAlike(row);
}

// Values of calls left on the stack inside expressions (a function's result, the sum so far)
// in loops, in recursion at several depths and in procedures called from different places;
// the blocks after the calls find their frames as they left them, or check them again.
TEST(Translation, CallValuesInExpressionsAcrossFramesAsThePlainInterpreter)
{
    const Case rows[] = {
        {"results of calls inside sums in loops and recursion, then an element past the end",
         "var x: array of Double; i, m: Integer; t, u: Double;\n"
         "function A(i, j: Integer): Double;\nbegin\n  Result := 1.0 / ((i + j) * (i + j + 1) div 2 + i + 1);\nend;\n"
         "function Sum(d, m: Integer): Double;\nvar k: Integer; s: Double;\nbegin\n  s := 0.0;\n"
         "  for k := 0 to m - 1 do\n    s := s + A(d, k) * x[k] + A(k, d) * 2.0;\n"
         "  if d > 0 then s := s + Sum(d - 1, m - d mod 2) * 0.5;\n  Result := s;\nend;\n"
         "procedure Twice(var r: Double; d: Integer);\nbegin\n  r := r + Sum(d, m) - A(d, d) * Sum(d mod 2, m);\nend;\n"
         "begin\n  SetArrayLength(x, 8);\n  m := 8;\n  for i := 0 to 7 do x[i] := i + 0.5;\n"
         "  for i := 1 to 300 do\n  begin\n    t := t + Sum(i mod 5, 8) * A(i, 1);\n    Twice(t, i mod 4);\n"
         "    Twice(u, i mod 3);\n  end;\n"
         "  echo(IntToStr(Trunc(t * 1000)) + ' ' + IntToStr(Trunc(u * 1000)));\n  m := 9;\n  t := t + x[m - 1] * x[m];\n  echo('no');\nend.",
         "Out Of Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Loops whose test starts a block, run round after round inside it, statements inside
// blocks (arms of an `if` that start with one, elements and locals read after one), and
// numbers read through constants of another kind (an Integer constant as an Int64 or a
// double): each ending in its failure at the same place on both paths.
TEST(Translation, LoopsStatementsAndConvertedConstantsAsThePlainInterpreter)
{
    const Case rows[] = {
        {"arms of an if in a procedure's loop, each statement reading elements and locals, then an element past the end",
         "var a: array of Integer; total, k: Integer;\n"
         "function Walk(n, lim: Integer): Integer;\nvar i, j, s, t: Integer;\nbegin\n  for i := 0 to n - 1 do\n"
         "  begin\n    t := a[i] * 3;\n    if t mod 4 = 1 then\n    begin\n      s := s + a[(i + 1) mod n];\n"
         "      j := t div 7;\n    end\n    else\n    begin\n      j := t - a[i];\n      s := s - j mod 5;\n    end;\n"
         "    s := (s + a[j mod n + lim] + i) mod 100003;\n  end;\n  Result := s;\nend;\n"
         "begin\n  SetArrayLength(a, 40);\n  for k := 0 to 39 do a[k] := k * 7 + 1;\n"
         "  for k := 1 to 60 do total := (total + Walk(40, 0)) mod 1000003;\n  echo(IntToStr(total));\n"
         "  total := Walk(40, 35);\n  echo('no');\nend.",
         "Out Of Range"},
        {"nested counted and while loops for many rounds, then a quotient by zero inside a round",
         "var i, j, s, d: Integer; t: Int64;\nbegin\n  d := 7;\n  for i := 1 to 2000 do\n  begin\n    j := 0;\n"
         "    while j < i mod 13 do\n    begin\n      s := (s + i * j) mod 100003;\n      j := j + 1;\n    end;\n"
         "    t := t + s;\n  end;\n  echo(IntToStr(s) + ' ' + IntToStr(t));\n  j := 0;\n"
         "  while j < 100 do\n  begin\n    s := s + 1000 div (d - j);\n    j := j + 1;\n  end;\n  echo('no');\nend.",
         "divide by Zero"},
        {"an index stepped at the end of each round, then an element just past the end right after the step",
         "var a: array of Integer; i, k, n, s: Integer;\nbegin\n  n := 50;\n  SetArrayLength(a, n);\n"
         "  for i := 0 to n - 1 do a[i] := i * 3;\n  for k := 1 to 200 do\n  begin\n    i := 0;\n"
         "    while i < n - 1 do\n    begin\n      s := (s + a[i] * k) mod 65521;\n      i := i + 1;\n"
         "      s := s + a[i] mod 5;\n    end;\n  end;\n  echo(IntToStr(s));\n  i := 0;\n"
         "  while i < n + 3 do\n  begin\n    i := i + 1;\n    s := s + a[i] mod 7;\n  end;\n  echo('no');\nend.",
         "Out Of Range"},
        {"Int64 and doubles with Integer constants of both signs, then an Int64 remainder by zero",
         "var x, s, m: Int64; i: Integer; f, g: Double;\nbegin\n  x := 1;\n  for i := 1 to 3000 do\n  begin\n"
         "    x := (x * 48271) mod 2147483647;\n    s := s + x * -3 + 5;\n"
         "    if x > 1000000000 then s := s - x mod 1000;\n    if x <= -1 then s := 0;\n"
         "    f := f + x / 7 - 2;\n    g := g / -3 + i mod 7;\n    if g < 5 then g := g * 3;\n  end;\n"
         "  echo(IntToStr(x) + ' ' + IntToStr(s) + ' ' + IntToStr(Trunc(f)) + ' ' + IntToStr(Trunc(g * 1000)));\n"
         "  s := s mod m;\n  echo('no');\nend.",
         "divide by Zero"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// A hook that drops every translation while a text is being added to (`t := t + ...` with a
// host call among its parts, the hook running before the call): the rest of the text is
// built on the plain interpreter, to the same end; the drop lands at every place of a few
// passes.
TEST(Translation, HookDroppingTheTranslationsInsideATextBeingBuilt)
{
    const char* source =
        "var i: Integer; t: string;\nbegin\n  for i := 1 to 400 do\n  begin\n"
        "    t := t + IntToStr(i mod 10) + ',' + IntToStr(i) + ';';\n"
        "    if Length(t) > 300 then t := Copy(t, 150, 20);\n  end;\n  echo(t);\nend.";
    std::vector<std::u16string> want;
    for (int at = 0; at <= 12; ++at) {
        SCOPED_TRACE(at);
        EchoHost h(source);
        ASSERT_TRUE(h.ps.Compile());
        TPSDebugExec& e = h.ps.Exec();
        e.SetTranslation(at != 0);
        int calls = 0;
        h.ps.OnLine = [&](TPSScript*) {
            if (++calls == 900 + at)
                e.SetTranslation(false);
        };
        h.ps.OnLineAtStatements = true;
        ASSERT_TRUE(h.ps.Execute()) << h.ps.ExecErrorToString();
        if (at == 0)
            want = h.out;
        else
            EXPECT_EQ(h.out, want);
        EXPECT_FALSE(e.ProcTranslated(e.MainProcNo()));
    }
}

// `case` over Integer labels close together (one table lookup picks the arm): selectors
// on every label, between labels and outside them, with and without else, labels in any
// order, of both signs, arms that change the selector, ranges and lists among the labels,
// a selector that is a parameter, an element, a byte or a character; each ending in its failure inside
// an arm or right after the case, at the same place on both paths.
TEST(Translation, CaseTablesAsThePlainInterpreter)
{
    const Case rows[] = {
        {"labels of both signs in any order, with else and without, the selector changed in an arm, then an element "
         "past the end in an arm",
         "var a: array of Integer; i, s, k: Integer;\nbegin\n  SetArrayLength(a, 10);\n"
         "  for i := 0 to 9 do a[i] := i * 3;\n  for i := -3 to 400 do\n  begin\n    k := (i * 7) mod 13 - 3;\n"
         "    case k of\n      0: s := s + 1;\n      1: s := s + a[1];\n      5: s := s + 50;\n"
         "      2: s := s * 3 mod 1000;\n      3: s := s - 4;\n      6: begin s := s + 6; k := 0; end;\n"
         "      -1: s := s xor 5;\n      -2: s := s + a[2];\n    else\n      s := s + 1000;\n    end;\n"
         "    case k of\n      0: s := s + 1;\n      1: s := s + 2;\n      2: ;\n      3: s := s + 4;\n    end;\n"
         "    s := s mod 100003;\n  end;\n  echo(IntToStr(s));\n  for i := 0 to 20 do\n    case i of\n"
         "      0: s := s + a[0];\n      1: s := s - a[1];\n      2: s := s * 2;\n      3: ;\n      4: s := s + 4;\n"
         "      5: s := s - 5;\n      12: s := s + a[i];\n    end;\n  echo('no');\nend.",
         "Out Of Range"},
        {"a parameter as the selector in a function called in a loop, lists and ranges among the labels, then a "
         "quotient by zero in an arm",
         "var i, s: Integer;\nfunction Step(op, x, d: Integer): Integer;\nbegin\n  case op of\n"
         "    0: Result := x + 1;\n    1: Result := x * 2;\n    2: Result := x - 3;\n    5: Result := x div d;\n"
         "    9: Result := -x;\n    10: Result := x mod 97;\n    3, 4: Result := x xor 7;\n    6..8: Result := x + op;\n"
         "  else\n    Result := 11;\n  end;\nend;\nbegin\n  for i := 0 to 3000 do\n"
         "    s := (s + Step(i mod 13, i, i mod 3 + 1)) mod 65521;\n  echo(IntToStr(s));\n"
         "  s := Step(5, 9, 0);\n  echo('no');\nend.",
         "divide by Zero"},
        {"an element and a byte as selectors, a case in each arm of another, then a nil array read in an arm",
         "var code, none: array of Integer; b: Byte; i, s, pc: Integer;\nbegin\n  SetArrayLength(code, 8);\n"
         "  for i := 0 to 7 do code[i] := (i * 5) mod 8;\n  for i := 1 to 2000 do\n  begin\n    pc := i mod 8;\n"
         "    b := i mod 7;\n    case code[pc] of\n      0: case b of 0: s := s + 1; 1: s := s + 2; 2: s := s + 3; 3: s := s + 4;"
         " 4: s := s + 5; end;\n      1: s := s + 10;\n      2: s := s * 3;\n      3: s := s - 7;\n"
         "      4: case b of 1: s := s - 1; 2: s := s - 2; 3: s := s - 3; 4: s := s - 4; end;\n"
         "      5: s := s xor 3;\n      6: s := s + pc;\n      7: s := s - pc;\n    end;\n    s := s mod 100003;\n"
         "  end;\n  echo(IntToStr(s));\n  for i := 0 to 5 do\n    case i of\n      0: s := s + 1;\n      1: s := s + 2;\n"
         "      2: s := s + 3;\n      3: s := s + 4;\n      4: s := s + none[0];\n    end;\n  echo('no');\nend.",
         "Out Of Range"},
        {"characters of 8-bit and UTF-16 texts as selectors, letters and digits as labels, then a character past "
         "the end",
         "var t: AnsiString; u: string; i, k, s: Integer;\nbegin\n  t := 'abcdefxyz0129-';\n  u := 'fedcba9876 ';\n"
         "  for i := 1 to 3000 do\n  begin\n    k := i mod Length(t) + 1;\n    case t[k] of\n"
         "      'a': s := s + 1;\n      'b': s := s + 2;\n      'c': s := s * 3;\n      'd': ;\n      'e': s := s - 5;\n"
         "      'f': s := s xor 6;\n      '0': s := s + 10;\n    else\n      s := s + 100;\n    end;\n"
         "    case u[i mod Length(u) + 1] of\n      'a': s := s + 7;\n      'b': s := s - 7;\n      'c': s := s + 8;\n"
         "      'd': s := s - 8;\n      'e', 'f': s := s + 9;\n    end;\n    s := s mod 100003;\n  end;\n"
         "  echo(IntToStr(s));\n  for k := 1 to 20 do\n    case t[k] of\n      'a': s := s + 1;\n      'b': s := s + 2;\n"
         "      'c': s := s + 3;\n      'd': s := s + 4;\n    end;\n  echo('no');\nend.",
         "Out of string range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Comparisons that only decide the branch right after them, made one step with the branch:
// doubles with NaN and infinities, negated tests (`not (a < b)`, loops' `until not`),
// Cardinal, Integer and Int64 against each other, each ending in its failing case right
// after a test (a quotient by zero, an element past the end), at the same place on both paths.
TEST(Translation, ComparisonsDecidingBranchesAsThePlainInterpreter)
{
    const Case rows[] = {
        {"doubles with NaN and infinities in tests and negated tests, then a quotient by zero after a test",
         "var i, n, hits, miss: Integer; f, g, z, inf, nan: Double; s: Int64;\nbegin\n  z := 0.0;\n"
         "  inf := 1.0 / z;\n  nan := inf - inf;\n  for i := 1 to 3000 do\n  begin\n"
         "    f := (i mod 7) * 0.5 - 1.0;\n    g := (i mod 5) * 0.25;\n"
         "    if i mod 11 = 0 then f := nan;\n    if i mod 13 = 0 then g := -inf;\n"
         "    if f * f + g <= 1.0 then hits := hits + 1;\n"
         "    if not (f < g) then miss := miss + 1 else s := s + i;\n    if f <> f then s := s + 1000;\n"
         "    n := 0;\n    while (f < 3.0) and (n < 4) do\n    begin\n      f := f + 1.0;\n"
         "      n := n + 1;\n    end;\n    s := s + n;\n  end;\n"
         "  echo(IntToStr(hits) + ' ' + IntToStr(miss) + ' ' + IntToStr(s));\n  n := 3;\n"
         "  for i := 1 to 10 do\n    if not (g > f) then n := n div (i - 4);\n  echo('no');\nend.\n",
         "divide by Zero"},
        {"integers, Cardinals and Int64 in negated and loop tests, then an element past the end after a test",
         "var a: array of Integer; i, j, n, k: Integer; u, v: Cardinal; x, y: Int64;\nbegin\n  n := 40;\n"
         "  SetArrayLength(a, n);\n  for i := 0 to n - 1 do a[i] := (i * 37) mod 23 - 11;\n"
         "  for k := 1 to 200 do\n  begin\n    u := k * 100000000;\n    for j := 0 to n - 1 do\n"
         "    begin\n      v := j * 300000000;\n      x := x + a[j];\n"
         "      if not (a[j] >= k mod 9) then x := x + 1;\n"
         "      if u < v then y := y + 1 else y := y - 1;\n      if not (x = y) then x := x - 1;\n"
         "      if x > 1000 * k then x := x - 3;\n    end;\n    i := 0;\n    repeat\n      i := i + 1;\n"
         "    until not (i < k mod 17);\n    while not (i >= n) do i := i + 7;\n    y := y + i;\n  end;\n"
         "  echo(IntToStr(x) + ' ' + IntToStr(y));\n  i := 0;\n  while not (i > n) do\n  begin\n"
         "    if not (a[i] > 100) then x := x + a[i];\n    i := i + 1;\n  end;\n  echo('no');\nend.\n",
         "Out Of Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Fields of records in a dynamic array read right after the element's place was taken
// (`b[i].x`), the element operation handing the field's place on itself: fields of every
// size at several offsets, read and written in one statement, ending in an element past the
// end and a field of an emptied array, at the same place on both paths.
TEST(Translation, FieldsOfElementsAsThePlainInterpreter)
{
    const std::string items =
        "type TItem = record tag: Byte; n: Integer; big: Int64; x, y: Double; name: string; w: Word; end;\n"
        "var b: array of TItem; i, j, k, n: Integer; s: Int64; e: Double;\nbegin\n  n := 12;\n"
        "  SetArrayLength(b, n);\n  for i := 0 to n - 1 do\n  begin\n    b[i].tag := i * 3;\n"
        "    b[i].n := i * 7 - 20;\n    b[i].big := i * 1000000007;\n    b[i].x := i * 0.5;\n"
        "    b[i].y := 1.0 - i * 0.25;\n    b[i].w := i * 1000;\n  end;\n  for k := 1 to 300 do\n"
        "    for i := 0 to n - 1 do\n    begin\n      j := (i + k) mod n;\n"
        "      e := e + b[i].x * b[j].y - b[j].x / (1.0 + b[i].y * b[i].y);\n"
        "      s := s + b[j].big mod 1000 + b[i].n * b[j].tag + b[j].w;\n"
        "      b[i].x := b[i].x + 0.001 * b[j].y;\n      b[j].n := b[j].n + b[i].n mod 3;\n"
        "      if b[i].n > b[j].n then s := s - 1;\n    end;\n"
        "  echo(IntToStr(s) + ' ' + IntToStr(Trunc(e)));\n";
    const std::string pastEnd = items + "  i := n - 1;\n  for k := 0 to 3 do\n    e := e + b[i + k].y;\n  echo('no');\nend.\n";
    const std::string emptied = items + "  SetArrayLength(b, 0);\n  for k := 0 to 3 do\n    b[k].n := b[k].n + 1;\n  echo('no');\nend.\n";
    const Case rows[] = {
        {"fields of records read right after their element's place, then a field past the end", pastEnd.c_str(),
         "Out Of Range"},
        {"fields of records read right after their element's place, then a field of an emptied array",
         emptied.c_str(), "Out Of Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// An element read again in a block (the same array, the same index) against what may have
// moved it in between: the index written directly, through a var parameter (naming a
// global or an element) and as another array's element; the array resized (its length
// failing the second read); a first read a jump may pass by, then past the end; the second
// element's reference
// pushed at a call (its field further on than the first's), and a stop between (a
// quotient by zero), each at the same place on both paths.
TEST(Translation, ElementsReadAgainAsThePlainInterpreter)
{
    const std::string head =
        "type TP = record x, y: Double; n: Integer; end;\n"
        "var a: array of TP; idx: array of Integer; j, k, n: Integer; s: Double;\n"
        "function Half(v: Double): Double;\nbegin\n  Result := v / 2;\nend;\n"
        "procedure ByRef(var m: Integer);\nbegin\n  s := s + a[m].x;\n  j := (j + 3) mod n;\n  s := s + a[m].y;\n"
        "  idx[0] := (idx[0] + 5) mod n;\n  s := s + a[m].n;\nend;\n";
    const auto program = [&head](const char* step) {
        return head + "procedure Step;\nbegin\n" + step +
               "end;\nbegin\n  n := 8;\n  SetArrayLength(a, n);\n  SetArrayLength(idx, 2);\n"
               "  for k := 0 to n - 1 do\n  begin\n    a[k].x := k * 1.5;\n    a[k].y := 10 - k;\n"
               "    a[k].n := k * 3;\n  end;\n  j := 1;\n  idx[0] := 2;\n  for k := 1 to 500 do\n  begin\n    Step;\n"
               "    if k = 310 then echo(IntToStr(Trunc(s)));\n  end;\n  echo(IntToStr(Trunc(s)) + ' ' + IntToStr(Trunc(a[3].x * 1000)) + ' ' + IntToStr(Trunc(a[3].y * 1000)) +\n"
               "    ' ' + IntToStr(a[3].n));\nend.\n";
    };
    const std::string sources[] = {
        program("  s := s + a[j].x;\n  j := (j + 3) mod n;\n  s := s + a[j].y * 2 + a[j].n;\n"),
        program("  ByRef(j);\n  ByRef(idx[0]);\n"),
        program("  s := s + a[idx[0]].x;\n  idx[0] := (idx[0] + 3) mod n;\n  s := s + a[idx[0]].y + a[idx[0]].n;\n"),
        program("  j := 7;\n  s := s + a[j].x;\n  SetArrayLength(a, n - k div 400);\n  s := s + a[j].y;\n"),
        program("  j := (j + 1) mod n;\n  if k = 498 then j := n;\n  if k mod 3 = 0 then s := s + a[j].x;\n"
                "  s := s + a[j].y;\n"),
        program("  j := k mod n;\n  a[j].x := a[j].x * 0.5 + 1;\n  a[j].y := a[j].y + Half(a[j].x);\n"),
        program("  j := k mod n;\n  a[j].y := a[j].x + k;\n  a[j].n := a[j].n + a[j].n div (400 - k);\n"),
    };
    const Case rows[] = {
        {"the index written between two reads", sources[0].c_str(), ""},
        {"the index a var parameter naming a global, then an element, written between", sources[1].c_str(), ""},
        {"the index another array's element, written between", sources[2].c_str(), ""},
        {"the array shortened between two reads, the second past the end", sources[3].c_str(), "Out Of Range"},
        {"two reads of one element, the first skipped now and then, then past the end", sources[4].c_str(),
         "Out Of Range"},
        {"the element's reference pushed at a call, a field further on", sources[5].c_str(), ""},
        {"a quotient by zero between reads of one element", sources[6].c_str(), "divide by Zero"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// A statement hook that writes the index between reads of one element: where the block
// goes on past the statement start, the reads after it take the element the index names
// then, and where that is past the end, the read fails as on the plain path.
TEST(Translation, HookWritingTheIndexBetweenReadsOfAnElement)
{
    const char* const source =
        "type TP = record x, y: Double; n: Integer; end;\n"
        "var j, k: Integer; a: array of TP; s: Double;\n"
        "procedure Step;\nbegin\n  s := s + a[j].x;\n  s := s + a[j].y;\n  s := s + a[j].n;\nend;\n"
        "begin\n  SetArrayLength(a, 8);\n  for k := 0 to 7 do\n  begin\n    a[k].x := k * 1.5;\n"
        "    a[k].y := 100 - k;\n    a[k].n := k * 1000;\n  end;\n"
        "  for k := 1 to 500 do\n  begin\n    Step;\n    if k = 310 then echo(IntToStr(Trunc(s)));\n  end;\n"
        "  echo(IntToStr(Trunc(s)));\nend.\n";
    // The hook's index: j + 1 modulo this from the 400th step on (8: always in range; 9: at
    // times one past the end), modulo 8 before.
    for (const auto& [m, error] : {std::pair<int, const char*>{8, ""}, {9, "run: Out Of Range"}}) {
        const int modulo = m; // (a lambda takes a variable, not a structured binding, in every compiler here)
        for (int every : {2, 3, 5}) {
            std::vector<std::u16string> want;
            std::string wantError;
            int wantHooks = 0;
            for (bool translate : {false, true}) {
                SCOPED_TRACE(std::to_string(modulo) + ", " + std::to_string(every) + (translate ? ", translated" : ""));
                EchoHost h(source);
                h.ps.Exec().SetTranslation(translate);
                int hooks = 0;
                std::uint32_t row = 0;
                h.ps.Exec().OnSourceLineEvent = [&row](TPSDebugExec*, const std::string&, std::uint32_t,
                                                       std::uint32_t r, std::uint32_t) { row = r; };
                h.ps.OnLineAtStatements = true;
                // (At the second and third reads of Step: between the reads of one element.)
                h.ps.OnLine = [&h, &hooks, &row, every, modulo](TPSScript*) {
                    if (++hooks % every == 0 && (row == 6 || row == 7)) {
                        const PPSVariant j = h.ps.Exec().GetGlobalVar(0);
                        VSetInt(j, (VGetInt(j) + 1) % (VGetInt(h.ps.Exec().GetGlobalVar(1)) < 400 ? 8 : modulo));
                    }
                };
                const std::string got = h.Run();
                EXPECT_EQ(got.rfind(error, 0), 0u) << got;
                if (!translate) {
                    want = h.out;
                    wantError = got;
                    wantHooks = hooks;
                    EXPECT_FALSE(want.empty());
                } else {
                    bool translated = false;
                    for (std::uint32_t i = 0; i < h.ps.Exec().GetProcCount(); ++i)
                        translated = translated || h.ps.Exec().ProcTranslated(i);
                    EXPECT_TRUE(translated);
                    EXPECT_EQ(h.out, want);
                    EXPECT_EQ(got, wantError);
                    EXPECT_EQ(hooks, wantHooks);
                }
            }
        }
    }
}

// Texts in arrays at computed indexes, compared and moved as a sort does (`a[j + 1] := a[j]`
// through the reference the compiler makes, `if a[j] <= t`), of both kinds, converted from
// UTF-16 into 8-bit elements, in fields of elements and a static array, into a global: each
// ending in its failure at the same place on both paths.
TEST(Translation, TextElementsAsThePlainInterpreter)
{
    const std::string sorted =
        "type TItem = record n: Integer; name: AnsiString; end;\n"
        "var a: array of AnsiString; w: array of UnicodeString; r: array of TItem;\n"
        "  sa: array[0..9] of UnicodeString; i, j, k, n, seed: Integer; t, g: AnsiString; u: UnicodeString;\n"
        "begin\n  n := 120;\n  seed := 7;\n  SetArrayLength(a, n);\n  SetArrayLength(w, n);\n"
        "  SetArrayLength(r, n);\n  for i := 0 to n - 1 do\n  begin\n"
        "    seed := (seed * 1103 + 12345) mod 65536;\n    a[i] := IntToStr(seed mod 997) + 'x';\n"
        "    w[i] := IntToStr(seed mod 89) + '\u00e9';\n    r[i].name := a[i];\n    r[i].n := i;\n  end;\n"
        "  for i := 1 to n - 1 do\n  begin\n    t := a[i];\n    u := w[i];\n    j := i - 1;\n"
        "    while j >= 0 do\n    begin\n      if a[j] <= t then break;\n      a[j + 1] := a[j];\n"
        "      j := j - 1;\n    end;\n    a[j + 1] := t;\n    j := i - 1;\n    while j >= 0 do\n    begin\n"
        "      if w[j] <= u then break;\n      w[j + 1] := w[j];\n      j := j - 1;\n    end;\n"
        "    w[j + 1] := u;\n  end;\n  k := 0;\n  for i := 0 to n - 2 do\n  begin\n"
        "    if r[i].name > r[i + 1].name then k := k + 1;\n    if a[i] = a[i + 1] then k := k + 100;\n"
        "    if w[i] <> w[n - 1 - i] then k := k + 10000;\n    if a[i] < 'x' then k := k + 1000000;\n"
        "    r[i].name := r[n - 1 - i].name;\n    sa[i mod 10] := w[i];\n    a[i] := w[i];\n"
        "    a[i] := a[i];\n    g := a[(i * 7) mod n];\n  end;\n"
        "  echo(a[0] + ' ' + a[n - 1] + ' ' + w[0] + ' ' + w[n - 1] + ' ' + r[5].name + ' ' + sa[3] + ' ' + g +\n"
        "    ' ' + IntToStr(k));\n";
    const std::string pastEnd =
        sorted + "  t := 'zzz';\n  for i := n - 3 to n + 3 do\n    if a[i] < t then k := k + 1;\n  echo('no');\nend.\n";
    const std::string emptied =
        sorted + "  SetArrayLength(w, 0);\n  for i := 0 to 3 do\n    a[i] := w[i];\n  echo('no');\nend.\n";
    const std::string movedPast =
        sorted + "  for i := n - 4 to n do\n    a[i + 1] := a[i];\n  echo('no');\nend.\n";
    const std::string staticPast =
        sorted + "  for i := 5 to 12 do\n    sa[i] := u;\n  echo('no');\nend.\n";
    const Case rows[] = {
        {"texts sorted in arrays, then an element compared past the end", pastEnd.c_str(), "Out Of Range"},
        {"texts sorted in arrays, then an element of an emptied array read", emptied.c_str(), "Out Of Range"},
        {"texts sorted in arrays, then an element moved past the end", movedPast.c_str(), "Out Of Range"},
        {"texts sorted in arrays, then an element of a static array written past its end", staticPast.c_str(),
         "Out Of Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Whole records and static arrays assigned (a bubble sort swapping records of a text and
// numbers through a global, through the references the compiler makes and through a var
// parameter; a nested record with a static array in it; a record with a dynamic array,
// which is copied one instruction at a time), each ending in its failure at the same place
// on both paths.
TEST(Translation, RecordCopiesAsThePlainInterpreter)
{
    const std::string swapped =
        "type TPos = record x, y: Double; tag: array[0..2] of Char; end;\n"
        "  TPerson = record name: string; age: Integer; at: TPos; note: AnsiString; end;\n"
        "  TBag = record n: Integer; items: array of Integer; end;\n"
        "var p: array of TPerson; tmp: TPerson; bags: array of TBag; fixed: array[0..3] of TPerson;\n"
        "  pos: TPos; i, j, n, seed, k: Integer;\n"
        "procedure Swap(var a, b: TPerson);\nvar t: TPerson;\nbegin\n  t := a;\n  a := b;\n  b := t;\nend;\n"
        "begin\n  n := 60;\n  seed := 3;\n  SetArrayLength(p, n);\n  SetArrayLength(bags, 4);\n"
        "  for i := 0 to n - 1 do\n  begin\n    seed := (seed * 1103 + 12345) mod 65536;\n"
        "    p[i].name := 'P' + IntToStr(seed mod 100);\n    p[i].age := seed mod 40;\n"
        "    p[i].at.x := i * 0.5;\n    p[i].at.tag[1] := 'q';\n    p[i].note := 'n' + IntToStr(i);\n  end;\n"
        "  for i := 0 to n - 2 do\n    for j := 0 to n - 2 - i do\n"
        "      if p[j].age > p[j + 1].age then\n      begin\n        tmp := p[j];\n        p[j] := p[j + 1];\n"
        "        p[j + 1] := tmp;\n      end\n      else if p[j].name > p[j + 1].name then Swap(p[j], p[j + 1]);\n"
        "  for i := 0 to 3 do\n  begin\n    fixed[i] := p[i * 7];\n    pos := fixed[i].at;\n"
        "    fixed[3 - i].at := pos;\n    SetArrayLength(bags[i].items, i + 1);\n    bags[i].items[i] := i * 9;\n"
        "    bags[i].n := i;\n  end;\n  bags[0] := bags[3];\n  bags[3].items[3] := 5;\n"
        "  for i := 0 to n - 1 do\n    k := k + p[i].age * (i mod 7) + Length(p[i].name) + Ord(p[i].at.tag[1]);\n"
        "  echo(p[0].name + ' ' + p[n - 1].name + ' ' + fixed[2].note + ' ' + FloatToStr(fixed[1].at.x) + ' ' +\n"
        "    IntToStr(bags[0].items[3]) + ' ' + IntToStr(k));\n";
    const std::string fromPast =
        swapped + "  for i := n - 3 to n + 3 do\n    tmp := p[i];\n  echo('no');\nend.\n";
    const std::string intoPast =
        swapped + "  for i := n - 3 to n + 3 do\n    p[i] := tmp;\n  echo('no');\nend.\n";
    const std::string emptied =
        swapped + "  SetArrayLength(p, 0);\n  for i := 0 to 3 do\n    fixed[i] := p[i];\n  echo('no');\nend.\n";
    const std::string staticPast =
        swapped + "  for i := 0 to 5 do\n    fixed[i] := fixed[0];\n  echo('no');\nend.\n";
    const Case rows[] = {
        {"records swapped in a sort, then one read past the end", fromPast.c_str(), "Out Of Range"},
        {"records swapped in a sort, then one written past the end", intoPast.c_str(), "Out Of Range"},
        {"records swapped in a sort, then one read from an emptied array", emptied.c_str(), "Out Of Range"},
        {"records swapped in a sort, then one written past a static array's end", staticPast.c_str(),
         "Out Of Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Records holding texts and dynamic arrays passed by value and as const to functions called
// in a loop (the copy made as the call is planned, let go by the pops after it), one
// changed inside the callee, down a recursion across the stack's chunks, one read past its
// array's end inside it, and an exception raised inside with the copy on the stack: each ending alike on both paths, with the
// arrays shared by the copies still right after.
TEST(Translation, RecordsWithTextsAndArraysPassedByValueAsThePlainInterpreter)
{
    const std::string head =
        "type TInv = record count: Integer; items: array of Integer; name: string; gold: Double; end;\n"
        "var inv: TInv; i, n: Integer;\n"
        "function Find(const v: TInv; x: Integer): Integer;\nvar k: Integer;\nbegin\n  Result := -1;\n"
        "  for k := 0 to v.count - 1 do\n    if v.items[k] = x then begin Result := k; Exit; end;\nend;\n"
        "function Total(v: TInv; extra: Integer): Integer;\nvar k: Integer;\nbegin\n  v.count := v.count + extra;\n"
        "  v.name := v.name + '!';\n  Result := Length(v.name);\n  for k := 0 to v.count - 1 do\n"
        "    Result := Result + v.items[k];\nend;\n"
        "function Deep(v: TInv; k: Integer): Integer;\nbegin\n  if k = 0 then Result := Length(v.name) + v.items[1]\n"
        "  else Result := Deep(v, k - 1) + 1;\nend;\n"
        "function Check(const v: TInv; k: Integer): Integer;\nbegin\n"
        "  if k > 2990 then RaiseException(erCustomError, 'bad ' + v.name);\n  Result := v.count;\nend;\n"
        "begin\n  inv.name := 'bag';\n  inv.count := 8;\n  SetArrayLength(inv.items, 8);\n"
        "  for i := 0 to 7 do\n    inv.items[i] := i * 3;\n  for i := 1 to 3000 do\n  begin\n"
        "    n := n + Find(inv, i mod 30) + Total(inv, 0) mod 1000;\n    inv.items[i mod 8] := (i * 7) mod 30;\n"
        "  end;\n  echo(IntToStr(n) + ' ' + inv.name + ' ' + IntToStr(inv.items[3]) + ' ' + IntToStr(Length(inv.items)));\n";
    const std::string pastEnd = head + "  for i := 0 to 3 do\n    n := n + Total(inv, i);\n  echo('no');\nend.\n";
    const std::string raised =
        head + "  try\n    for i := 2980 to 3000 do\n      n := n + Check(inv, i);\n  except\n"
               "    echo('caught ' + IntToStr(n) + ' ' + inv.name + ' ' + IntToStr(inv.items[1]));\n  end;\n"
               "  for i := 0 to 3 do\n    n := n div (3 - i) + Check(inv, 0);\nend.\n";
    const std::string deep =
        head + "  for i := 1 to 3 do\n    n := n + Deep(inv, 2000 * i);\n  echo(IntToStr(n));\n"
               "  for i := 0 to 3 do\n    n := n div (2 - i);\nend.\n";
    const Case rows[] = {
        {"records with texts and arrays passed by value down a recursion 6,000 deep, then a division by zero",
         deep.c_str(), "divide by Zero"},
        {"records with texts and arrays passed by value, then one read past its array inside the callee",
         pastEnd.c_str(), "Out Of Range"},
        {"records with texts and arrays passed by value, an exception raised with the copy on the stack, then a "
         "division by zero",
         raised.c_str(), "divide by Zero"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Integers and Int64 made doubles only for the operation right after, which converts them as
// it reads them: on either side, of both signs, the largest Int64, written back into the
// temporary that held the double; ending in an element past the end right after such a step.
TEST(Translation, IntegersConvertedInsideDoubleOperationsAsThePlainInterpreter)
{
    const Case rows[] = {
        {"Integer and Int64 operands of double operations on either side, then an element past the end",
         "var i, k: Integer; x, y: Int64; f, g, h: Double; a: array of Double;\nbegin\n"
         "  SetArrayLength(a, 10);\n  x := 1;\n  y := 9223372036854775807;\n  for i := -1500 to 1500 do\n"
         "  begin\n    x := (x * 48271) mod 2147483647;\n    f := (x mod 10000) / 10000.0;\n"
         "    g := 1.0 / (i * 2 + 1);\n    h := h + (i + 0.5) * f;\n"
         "    h := h - 3.0 * i + (x div 7) * 0.25 - x / 3.0;\n"
         "    h := h + (i - 0.25) - (i - g) + (y - x) / 1.0e12;\n"
         "    h := h / (1.0 + g * g) + (x mod 5 - 2.5) - (0.5 - i);\n"
         "    g := (x * 4096) / (i + 0.5) - (-y - 1) / 1.0e15;\n    f := f + x - 0.25 / (x + 1);\n"
         "    g := g - x;\n    k := (i + 1500) mod 10;\n    a[k] := a[k] + f - x / 1.0e9 + g / 1.0e6;\n"
         "  end;\n"
         "  echo(IntToStr(Trunc(h)) + ' ' + IntToStr(Trunc(g)) + ' ' + IntToStr(Trunc(a[3] * 1000)));\n"
         "  for i := 1 to 20 do\n    a[i] := a[i - 1] + 1.0 / (i - 1) + (i * 3) / 2.0;\n  echo('no');\nend.",
         "Out Of Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Integer quotients and remainders by constants made a multiply: divisors from 2 to the
// largest Integer, numerators of both signs up to the ends of the range, Int64 ones beside
// them; ending in a quotient by zero right after such a step.
TEST(Translation, QuotientsByConstantsAsThePlainInterpreter)
{
    const Case rows[] = {
        {"Integer div and mod by constants, numerators of both signs, then a quotient by zero",
         "var i, q, r, s: Integer; x, y, t: Int64;\nbegin\n  x := -9223372036854775807 + 3000;\n"
         "  for i := -3000 to 3000 do\n  begin\n"
         "    q := i div 2 + i div 3 - i div 7 + (i * 65537) div 1000003 + (i * 715827) div 2147483647;\n"
         "    r := i mod 2 + i mod 10 - (i * 99991) mod 65536 + (i - 2147480000) mod 3 + (i + 2147480000) div 2;\n"
         "    s := (s + q * 31 + r) mod 1000000007;\n"
         "    y := (x + i) div 3 + (x - i) mod 7 + (i * 700001) div 2;\n"
         "    t := (t + y mod 1000000000000 + (y div 4294967296) mod 97 + y div 9223372036854775807) mod 9223372036854775807;\n"
         "    x := x + 7;\n    if i = 0 then x := 9223372036854775807 - 30000;\n  end;\n"
         "  echo(IntToStr(s) + ' ' + IntToStr(t) + ' ' + IntToStr(x));\n  r := 7;\n  for i := -3 to 3 do\n"
         "    s := s + (i * 3) div 2 + 100 div (r - 7 + i);\n  echo('no');\nend.",
         "divide by Zero"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// The player's hook asked for again and again from inside recursions (each request makes the
// next statement start run the hook, so the run goes back and forth between blocks run with
// and without the hook's work, on frames the recursion placed them on): the same output, the
// same hook calls and the same failure at the same place as on the plain interpreter.
TEST(Translation, HookRequestsInsideRecursionsAsThePlainInterpreter)
{
    const Case rows[] = {
        {"a doubly recursive function with IntToStr every few frames, then an element past the end",
         "var a: array of Integer; i, s: Integer;\n"
         "function Fib(n: Integer): Integer;\nbegin\n  if n mod 9 = 4 then n := n + Length(IntToStr(n mod 10)) - 1;\n"
         "  if n < 2 then\n    Result := a[n]\n  else\n    Result := Fib(n - 1) + Fib(n - 2);\nend;\n"
         "begin\n  SetArrayLength(a, 2);\n  a[0] := 0;\n  a[1] := 1;\n"
         "  for i := 1 to 40 do s := (s + Fib(i mod 14)) mod 100003;\n  echo(IntToStr(s));\n"
         "  a[1] := -5;\n  s := Fib(a[1] + 3);\n  echo('no');\nend.",
         "Out Of Range"},
        {"a search over var arrays placing and taking back marks, IntToStr at each full board, then a mark past the end",
         "type TFlags = array of Boolean;\nvar cols, d1: TFlags; n, found, i: Integer;\n"
         "procedure Place(row: Integer; var cols, d1: TFlags);\nvar c: Integer;\nbegin\n"
         "  if row = n then\n  begin\n    found := found + Length(IntToStr(row mod 10));\n    Exit;\n  end;\n"
         "  for c := 0 to n - 1 do\n    if not cols[c] and not d1[row + c] then\n    begin\n"
         "      cols[c] := True; d1[row + c] := True;\n      Place(row + 1, cols, d1);\n"
         "      cols[c] := False; d1[row + c] := False;\n    end;\nend;\n"
         "begin\n  n := 6;\n  SetArrayLength(cols, n);\n  SetArrayLength(d1, 2 * n);\n"
         "  for i := 1 to 3 do Place(0, cols, d1);\n  echo(IntToStr(found));\n"
         "  SetArrayLength(d1, n + 2);\n  Place(0, cols, d1);\n  echo('no');\nend.",
         "Out Of Range"},
    };
    for (const Case& c : rows) {
        SCOPED_TRACE(c.name);
        std::vector<std::u16string> want;
        std::string wantError;
        int wantHooks = 0;
        for (int every : {2, 3, 5})
            for (bool translate : {false, true}) {
                SCOPED_TRACE(std::to_string(every) + (translate ? ", translated" : ""));
                EchoHost h(c.source);
                int hooks = 0;
                UsePlayerHook(h, translate, hooks);
                h.ps.OnLine = [&hooks, every](TPSScript* s) {
                    if (++hooks % every == 0)
                        s->RequestLine();
                };
                const std::string error = h.Run();
                EXPECT_EQ(error.rfind(std::string("run: ") + c.error, 0), 0u) << error;
                bool translated = false;
                for (std::uint32_t i = 0; i < h.ps.Exec().GetProcCount(); ++i)
                    translated = translated || h.ps.Exec().ProcTranslated(i);
                EXPECT_EQ(translated, translate);
                if (!translate) {
                    want = h.out;
                    wantError = error;
                    wantHooks = hooks;
                    EXPECT_EQ(want.size(), 1u);
                } else {
                    EXPECT_EQ(h.out, want);
                    EXPECT_EQ(error, wantError);
                    EXPECT_EQ(hooks, wantHooks);
                }
            }
        ExpectRowAlike(c);
    }
}

// Texts assigned among the steps of translated code: 8-bit and UTF-16 variables taking texts
// of their own kind, 8-bit ones taking UTF-16 texts (non-ASCII, half a surrogate pair at the
// end), UTF-16 ones taking 8-bit literals whose bytes are not UTF-8; globals, locals, const
// and var parameters; each row ending in its failure right after such an assignment (an
// element past the end, an exception raised in a callee caught and then not, a recursion
// with text parameters to the end of the stack) at the same place on both paths.
TEST(Translation, TextAssignmentsAmongTranslatedStepsAsThePlainInterpreter)
{
    const std::string head =
        "var w, w2, log: string; a, a2: AnsiString; i, n: Integer; k: array of Integer; hi: WideChar;\n"
        "procedure Keep(var d: AnsiString; const s: string; var u: string);\nvar line: AnsiString; t: string;\n"
        "begin\n  if s = '' then line := a else line := s;\n  t := s;\n  u := t;\n  d := line;\n"
        "  if Length(line) mod 2 = 0 then d := '\xC3\xBF\xFF';\n"
        "  if Length(line) mod 3 = 0 then u := '\xE3\x80\x8C\xFF';\n"
        "  n := n + Length(line) + Length(d) + Length(u);\nend;\n"
        "procedure Risky(const s: string; m: Integer);\nvar t: AnsiString;\nbegin\n  t := s;\n"
        "  if m mod 300 = 299 then RaiseException(erCustomError, 'bad ' + s);\n  a2 := t;\n  n := n + Length(t);\nend;\n"
        "function Deep(const s: string; m: Integer): Integer;\nvar t: AnsiString; u: string;\nbegin\n"
        "  t := s;\n  u := s;\n  Result := Deep(u, m + 1) + Length(t);\nend;\n"
        "begin\n  SetArrayLength(k, 3);\n  hi := #55357;\n  for i := 1 to 2000 do\n  begin\n"
        "    w := 'x' + IntToStr(i mod 17) + '\xC3\xA9';\n    if i mod 5 = 0 then w := w + hi;\n"
        "    if i mod 7 = 0 then w := '';\n"
        "    a := w;\n    a2 := a;\n    w2 := a;\n    Keep(a2, w, w2);\n    n := n + k[i mod 3];\n"
        "    try\n      Risky(w2, i);\n    except\n      log := ExceptionParam;\n    end;\n  end;\n"
        "  echo(IntToStr(n) + ' ' + a + ' ' + a2 + ' ' + w2 + ' ' + log);\n";
    const std::string past = head + "  a := w;\n  n := n + k[i mod 3 + 3];\n  echo('no');\nend.";
    const std::string raised = head + "  a := w;\n  Risky(w, 299);\n  echo('no');\nend.";
    const std::string deep = head + "  a := w;\n  n := Deep(w, 0);\n  echo('no');\nend.";
    const Case rows[] = {
        {"texts assigned in procedures and the main loop, then an element past the end", past.c_str(), "Out Of Range"},
        {"texts assigned in procedures and the main loop, then an exception raised in a callee", raised.c_str(),
         "bad "},
        {"texts assigned in procedures and the main loop, then a recursion assigning texts to the end of the stack",
         deep.c_str(), "Out Of Stack Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Calls whose text arguments are built from texts (`Say(hero, 'Late ' + friend + '!')`):
// literals not in ASCII, 8-bit literals whose bytes are not UTF-8, half a surrogate pair at
// an argument's end, parts of every kind (globals, parameters, 8-bit variables, results of
// calls), two such arguments in one call; each row ending in its failure right after or
// inside such a call (an element past the end, an exception raised in a callee caught and
// then not, a recursion to the end of the stack) at the same place on both paths.
TEST(Translation, CallsWithBuiltTextArgumentsAsThePlainInterpreter)
{
    const std::string head =
        "var hero, friend, log: string; a8: AnsiString; i, n: Integer; k: array of Integer; hi: WideChar;\n"
        "procedure Say(const name, text: string);\nvar line: AnsiString;\nbegin\n"
        "  if name = '' then line := text else line := name + '\xE3\x80\x8C' + text + '\xE3\x80\x8D';\n"
        "  n := n + Length(line);\n  if n mod 89 < 2 then log := Copy(line, 1, 12);\nend;\n"
        "function Tag(const s: string; m: Integer): string;\nbegin\n  Result := s + IntToStr(m mod 10);\nend;\n"
        "procedure Pass(const s, t: string; m: Integer);\nvar u: string;\nbegin\n  u := t;\n"
        "  Say(s, 'pass ' + u + ' ' + s);\n"
        "  if m mod 400 = 399 then RaiseException(erCustomError, 'bad ' + s + t);\nend;\n"
        "function Deep(const s: string; m: Integer): Integer;\nbegin\n"
        "  Result := Deep('x' + hero + '\xC3\xA9', m + 1) + Length(s);\nend;\n"
        "begin\n  SetArrayLength(k, 2);\n  hero := 'Aoi';\n  friend := 'R\xC3\xA9n';\n  hi := #55357;\n"
        "  a8 := 'b\xC3\xA4r';\n  for i := 1 to 800 do\n  begin\n"
        "    Say(hero, 'Late again... ' + friend + ' will laugh at me.');\n"
        "    Say('', 'The bell \xE3\x81\x93' + hero + hi);\n"
        "    Say(friend + '\xC3', 'x' + hero + '\xFF!');\n"
        "    Say(Tag(hero, i), 'tag ' + Tag(friend, i));\n"
        "    Say(a8 + hero, hero + a8);\n"
        "    try\n      Pass(hero, 'p' + IntToStr(i), i);\n      Pass('q' + hero, friend + '!', i + 1);\n"
        "    except\n      log := log + ExceptionParam;\n    end;\n"
        "    n := n + k[i mod 2];\n  end;\n"
        "  echo(IntToStr(n) + ' ' + log);\n";
    const std::string past = head + "  Say(hero, 'past ' + friend);\n  n := n + k[i mod 2 + 2];\n  echo('no');\nend.";
    const std::string raised = head + "  Pass('end' + hero, hero + '!', 399);\n  echo('no');\nend.";
    const std::string deep = head + "  n := Deep('x' + hero, 0);\n  echo('no');\nend.";
    const Case rows[] = {
        {"texts built as arguments, then an element past the end right after such a call", past.c_str(),
         "Out Of Range"},
        {"texts built as arguments, then an exception raised in a callee given such texts", raised.c_str(),
         "bad endAoiAoi!"},
        {"texts built as arguments, then a recursion passing such texts to the end of the stack", deep.c_str(),
         "Out Of Stack Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

namespace {
// Runs source with texts limited to a size, on the translated form or not.
Outcome RunWithTextLimit(const char* source, bool translate, std::uint64_t limit)
{
    EchoHost h(source);
    Outcome o;
    if (!h.ps.Compile()) {
        o.error = "compile failed";
        return o;
    }
    TPSDebugExec& e = h.ps.Exec();
    e.SetTranslation(translate);
    e.SetStringLimit(limit);
    if (!h.ps.Execute()) {
        o.error = h.ps.ExecErrorToString();
        o.proc = h.ps.ExecErrorProcNo();
        o.pos = h.ps.ExecErrorByteCodePosition();
    }
    o.out = h.out;
    for (std::uint32_t p = 0; p < e.GetProcCount(); ++p)
        o.translated = o.translated || e.ProcTranslated(p);
    return o;
}

// source run on both paths with that limit for texts, ending in "Out of memory" at the same
// place on both: the plain run, for what it printed before.
Outcome ExpectSameEndPastTextLimit(const char* source, std::uint64_t limit)
{
    const Outcome plain = RunWithTextLimit(source, false, limit);
    ExpectSameEnd(plain, RunWithTextLimit(source, true, limit), "Exception: Out of memory");
    return plain;
}
} // namespace

// A text argument built from parts that grows past the size limit for texts: the call is
// made on the instructions one by one from there, which report it at the same place as
// the plain interpreter.
TEST(Translation, BuiltTextArgumentPastTheSizeLimitAsThePlainInterpreter)
{
    const char* source =
        "var s, t: string; i, n: Integer;\nprocedure Keep(const a: string; m: Integer);\nbegin\n"
        "  t := a;\n  if m mod 3 = 0 then n := n + Length(a);\nend;\n"
        "begin\n  s := 'abcdefgh';\n  for i := 1 to 40 do\n  begin\n    Keep(s + '--' + s, i);\n    s := t;\n"
        "    echo(IntToStr(Length(s)));\n  end;\nend.";
    const Outcome plain = ExpectSameEndPastTextLimit(source, 40000);
    EXPECT_EQ(plain.out.size(), 10u);
}

// Texts built from parts that grow past the size limit for texts (an accumulation, a
// concatenation into a variable, one with IntToStr among its parts, one in a loop's
// block): left to the instructions one by one, which report it at the same place as the
// plain interpreter.
TEST(Translation, BuiltTextsPastTheSizeLimitAsThePlainInterpreter)
{
    const char* const sources[] = {
        "var s, t: string; i: Integer;\nbegin\n  t := 'abcdefgh';\n  for i := 1 to 4000 do\n  begin\n"
        "    s := s + t + '-' + t;\n    if i mod 500 = 0 then echo(IntToStr(Length(s)));\n  end;\nend.",
        "var s, d: string; i: Integer;\nbegin\n  for i := 1 to 3000 do\n  begin\n"
        "    if i < 2000 then s := 'abcdefgh';\n    d := s + '--' + s;\n    s := d;\n"
        "    if i > 1990 then echo(IntToStr(Length(s)));\n  end;\nend.",
        "var s, d: string; a: AnsiString; i: Integer;\nbegin\n  for i := 1 to 3000 do\n  begin\n"
        "    if i < 2000 then s := 'abcdefgh';\n    a := s + IntToStr(i) + s;\n    d := a;\n    s := d;\n"
        "    if i > 1990 then echo(IntToStr(Length(s)));\n  end;\nend.",
        "var s, d: string; i, n: Integer;\nbegin\n  for i := 1 to 3000 do\n  begin\n"
        "    if i < 2000 then s := 'abcdefgh';\n    n := n + i;\n    d := s + '-' + s;\n    n := n + Length(d);\n"
        "    s := d;\n  end;\nend.",
    };
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        ExpectSameEndPastTextLimit(source, 40000);
    }
}

// Texts built with IntToStr and 8-bit parts among their parts up to the size limit for
// texts exactly, then past it (an accumulation, a concatenation into a UTF-16 and into an
// 8-bit variable), the limit passed at the first part, at the call's value, at the part
// after it and at the last: the same lengths; the failure caught, the variable as the
// last whole pass left it; then the failure again, at the same place on both paths.
TEST(Translation, TextsWithCallsBuiltToTheSizeLimitAsThePlainInterpreter)
{
    const std::string head = "var s, d: string; n8, a: AnsiString; e: Char; i, k: Integer;\nbegin\n"
                             "  a := 'ab' + Chr(255) + 'c';\n  e := Chr(233);\n  s := '";
    const std::string loop = "';\n  for i := 1 to 3000 do\n  begin\n    k := i mod 10;\n    try\n";
    const std::string tail = "    if (i mod 500 = 0) or (Length(s) >= 19990) then echo(IntToStr(Length(s)));\n  end;\nend.";
    const char* const statements[] = {
        "      s := s + a + IntToStr(k) + e + '1234';\n",
        "      d := s + a + IntToStr(k) + e + '1234';\n      s := d;\n",
        "      n8 := s + a + IntToStr(k) + e + '1234';\n      s := n8;\n",
    };
    // Ten characters a pass, 20000 the most: the text before the first pass decides where
    // the pass that passes the limit does, and the length the last whole pass leaves.
    const std::pair<const char*, const char16_t*> starts[] = {
        {"", u"20000"}, {"123456", u"19996"}, {"12345", u"19995"}, {"1", u"19991"}};
    for (const auto& [start, last] : starts) {
        for (const char* statement : statements) {
            const std::string source = head + start + loop + statement + "    except\n" +
                                       "      echo('caught ' + IntToStr(Length(s)));\n" + statement + "    end;\n" + tail;
            SCOPED_TRACE(source);
            const Outcome plain = ExpectSameEndPastTextLimit(source.c_str(), 40000);
            ASSERT_GE(plain.out.size(), 2u);
            EXPECT_EQ(plain.out[plain.out.size() - 2], last);
            EXPECT_EQ(plain.out.back(), u"caught " + std::u16string(last));
        }
    }
}

// `if` tests on comparisons (Integers, bytes, Cardinals, Int64, doubles; plain, negated
// and kept in a Boolean first), taken or not, with Break, Exit and else arms, inside
// loops and a partition over a var array parameter: each ending in its failure at the
// same place on both paths.
TEST(Translation, IfComparisonsAsThePlainInterpreter)
{
    const Case rows[] = {
        {"a partition with if tests on elements and indexes of a var array, then an element past the end",
         "var a: array of Integer; i, s, n: Integer;\n"
         "procedure Part(var a: array of Integer; lo, hi: Integer);\nvar i, j, p, t: Integer;\nbegin\n"
         "  p := a[(lo + hi) div 2];\n  i := lo; j := hi;\n  while i <= j do\n  begin\n"
         "    while a[i] < p do i := i + 1;\n    while a[j] > p do j := j - 1;\n"
         "    if i <= j then\n    begin\n      t := a[i]; a[i] := a[j]; a[j] := t;\n      i := i + 1; j := j - 1;\n    end;\n"
         "  end;\n  if lo < j then Part(a, lo, j);\n  if not (i >= hi) then Part(a, i, hi);\nend;\n"
         "procedure Ins(var a: array of Integer; lo, hi: Integer);\nvar i, j, t: Integer;\nbegin\n"
         "  for i := lo + 1 to hi do\n  begin\n    t := a[i];\n    j := i - 1;\n    while j >= lo do\n    begin\n"
         "      if a[j] <= t then Break;\n      a[j + 1] := a[j];\n      j := j - 1;\n    end;\n    a[j + 1] := t;\n  end;\nend;\n"
         "begin\n  n := 300;\n  SetArrayLength(a, n);\n  for i := 0 to n - 1 do a[i] := (i * 7919) mod 1009;\n"
         "  Part(a, 0, n div 2);\n  Ins(a, n div 2, n - 1);\n"
         "  for i := 1 to n - 1 do\n  begin\n    if a[i - 1] > a[i] then s := s + 1\n    else s := s + 2;\n  end;\n"
         "  echo(IntToStr(s) + ' ' + IntToStr(a[0]) + ' ' + IntToStr(a[n - 1]));\n"
         "  i := n - 3;\n  while i < n + 2 do\n  begin\n    if a[i] >= 0 then s := s + a[i];\n    i := i + 1;\n  end;\n"
         "  echo('no');\nend.",
         "Out Of Range"},
        {"if tests on every kind of number, negated, through a Boolean, with Exit, then an element past the end",
         "var a: array of Integer; i, s: Integer; c: Cardinal; y: Byte; l: Int64; d: Double; f: Boolean;\n"
         "function Pick(x: Integer): Integer;\nbegin\n  Result := 0;\n  if x = 0 then Exit;\n"
         "  if x mod 3 <> 1 then Result := 1 else Result := 2;\nend;\n"
         "begin\n  SetArrayLength(a, 10);\n  for i := 0 to 2999 do\n  begin\n    c := Cardinal(i) * 2654435761;\n"
         "    y := i mod 256;\n    l := Int64(i) * 1000003 - 1500000000;\n    d := i / 7 - 200;\n"
         "    if c > 2147483648 then s := s + 1;\n    if y < 128 then s := s + 3 else s := s - 1;\n"
         "    if l >= 0 then s := s + 5;\n    if not (d < 0) then s := s + 7 else s := s - 2;\n"
         "    f := i mod 5 > 2;\n    if f then s := s + 11;\n    if not f then s := s - 1;\n"
         "    if (i > 10) and (i < 2990) then s := s + Pick(i) else s := s - Pick(i);\n"
         "    if i mod 300 = 0 then a[i div 300] := s;\n  end;\n"
         "  echo(IntToStr(s) + ' ' + IntToStr(a[9]));\n  i := 8;\n"
         "  while i >= 0 do\n  begin\n    if a[i] > a[i + 1] then s := s - 1 else s := s + 1;\n    i := i + 1;\n  end;\n"
         "  echo('no');\nend.",
         "Out Of Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Elements and fields of elements reached through a reference the compiler makes first
// (`a[j + 1] := a[j]` on a var array parameter, `nodes[i].kids[k] := c`, `n := r[i].f` in a
// static array of records, a set element copied in between), read and written right after:
// each ending in its failure at the same place on both paths.
TEST(Translation, ElementsThroughReferencesAsThePlainInterpreter)
{
    const Case rows[] = {
        {"an insertion sort shifting elements of a var array parameter, then a shift one past the end",
         "var a: array of Integer; i, s: Integer;\n"
         "procedure Ins(var a: array of Integer; lo, hi, over: Integer);\nvar i, j, t: Integer;\nbegin\n"
         "  for i := lo + 1 to hi do\n  begin\n    t := a[i];\n    j := i - 1;\n    while j >= lo do\n    begin\n"
         "      if a[j] <= t then Break;\n      a[j + 1] := a[j];\n      j := j - 1;\n    end;\n    a[j + 1 + over] := t;\n"
         "  end;\nend;\n"
         "begin\n  SetArrayLength(a, 200);\n  for i := 0 to 199 do a[i] := (i * 7919) mod 211;\n"
         "  for i := 0 to 19 do Ins(a, i * 10, i * 10 + 9, 0);\n"
         "  for i := 0 to 199 do s := (s * 31 + a[i]) mod 1000003;\n  echo(IntToStr(s));\n"
         "  Ins(a, 190, 199, 9);\n  echo('no');\nend.",
         "Out Of Range"},
        {"records with child arrays written and read through their elements, then a child of a nil array",
         "type TColor = (cRed, cGreen, cBlue, cGold); TSmall = set of TColor;\n"
         "  TNode = record value: Integer; tag: TSmall; kids: array of Integer; end;\n"
         "var nodes: array of TNode; i, k, s: Integer;\n"
         "begin\n  SetArrayLength(nodes, 30);\n  for i := 0 to 29 do\n  begin\n    nodes[i].value := i * 3;\n"
         "    if i mod 3 = 0 then nodes[i].tag := [cRed] else nodes[i].tag := [cBlue, cGold];\n    if i mod 7 <> 6 then SetArrayLength(nodes[i].kids, i mod 4 + 1);\n"
         "    for k := 0 to GetArrayLength(nodes[i].kids) - 1 do nodes[i].kids[k] := (i + k) mod 30;\n  end;\n"
         "  for i := 0 to 29 do\n  begin\n    nodes[i].tag := nodes[(i + 1) mod 30].tag;\n"
         "    for k := 0 to GetArrayLength(nodes[i].kids) - 1 do\n"
         "      s := (s + nodes[nodes[i].kids[k]].value * (k + 1)) mod 100003;\n  end;\n"
         "  if cGold in nodes[2].tag then s := s + 1;\n  echo(IntToStr(s));\n"
         "  s := nodes[6].kids[0];\n  echo('no');\nend.",
         "Out Of Range"},
        {"a static array of records read and written at computed indexes, then a negative index",
         "type TPt = record x, y: Integer; end;\nvar p: array[0..15] of TPt; i, j, s: Integer;\n"
         "begin\n  for i := 0 to 15 do\n  begin\n    p[i].x := i * 5;\n    p[(i * 3) mod 16].y := i;\n  end;\n"
         "  for j := 1 to 50 do\n    for i := 0 to 14 do\n    begin\n      p[i + 1].x := (p[i].x + p[i + 1].y) mod 1000;\n"
         "      s := (s + p[15 - i].x) mod 100003;\n    end;\n  echo(IntToStr(s));\n  j := -1;\n"
         "  p[j + 0].y := 3;\n  echo('no');\nend.",
         "Out Of Range"},
        {"loops counting down in steps inside their own block, then one stepping below the first element",
         "var a: array of Integer; i, j, s, r: Integer;\n"
         "begin\n  SetArrayLength(a, 500);\n  for i := 0 to 499 do a[i] := (i * 37) mod 101 + 1;\n"
         "  for r := 1 to 40 do\n  begin\n    j := 499 - r;\n    while a[j] > r mod 5 + 3 do j := j - 3;\n"
         "    s := (s * 7 + j) mod 100003;\n  end;\n  echo(IntToStr(s));\n  j := 498;\n"
         "  while a[j] > 0 do j := j - 7;\n  echo('no');\nend.",
         "Out Of Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Texts built from parts into text variables inside translated blocks (`line := name +
// '「' + text + '」'`): 8-bit and UTF-16 destinations (locals, globals, var parameters),
// parts of every kind (const and var parameters, globals, UTF-16 and 8-bit characters, an
// 8-bit text, literals not in ASCII and 8-bit literals whose bytes are not UTF-8), a
// surrogate pair split between parts and half a pair at the end, and parts that are read
// one by one (an 8-bit character past ASCII, an 8-bit text that is not empty); each row
// ending in its failure right after or inside such a step (an element past the end, an
// exception raised in a callee given such texts caught and then not, a recursion building
// texts to the end of the stack) at the same place on both paths.
TEST(Translation, TextsBuiltInsideBlocksAsThePlainInterpreter)
{
    const std::string head =
        "var w, w2, log: string; a, e8: AnsiString; i, n: Integer; k: array of Integer;\n"
        "  hi, lo, wc: WideChar; c8: Char;\n"
        "procedure Build(var d: AnsiString; const s: string; var u: string; m: Integer);\n"
        "var line: AnsiString; t: string;\nbegin\n"
        "  line := s + '\xE3\x80\x8C' + u + '\xE3\x80\x8D';\n"
        "  t := '[' + s + wc + c8 + ']';\n"
        "  if m mod 3 = 0 then u := t + hi else u := s + e8 + '\xFF';\n"
        "  if m mod 4 = 0 then d := 'x' + hi + lo + s else d := s + lo + '\xC3\xA9';\n"
        "  if m mod 5 = 0 then d := line + t;\n"
        "  n := n + Length(line) + Length(t) + Length(u) + Length(d);\nend;\n"
        "procedure Risky(const s: string; m: Integer);\nvar t: AnsiString;\nbegin\n"
        "  t := s + '!' + s;\n"
        "  if m mod 300 = 299 then RaiseException(erCustomError, 'bad ' + t);\n  n := n + Length(t);\nend;\n"
        "function Deep(const s: string; m: Integer): Integer;\nvar t: AnsiString; u: string;\nbegin\n"
        "  t := s + '\xC3\xA9' + s;\n  u := 'd' + s;\n  Result := Deep(s, m + 1) + Length(t) + Length(u);\nend;\n"
        "begin\n  SetArrayLength(k, 3);\n  hi := #55357;\n  lo := #56832;\n  wc := #20013;\n"
        "  for i := 1 to 1000 do\n  begin\n"
        "    w := 'x' + IntToStr(i mod 17);\n    if i mod 7 = 0 then w := '';\n"
        "    c8 := 'c';\n    if i mod 11 = 0 then c8 := Chr(200);\n"
        "    e8 := '';\n    if i mod 13 = 0 then e8 := 'b\xC3\xA4r';\n"
        "    w2 := w + '|' + wc;\n    Build(a, w, w2, i);\n    log := w2 + '/' + w;\n"
        "    n := n + k[i mod 3];\n"
        "    try\n      Risky(w2, i);\n    except\n      log := ExceptionParam;\n    end;\n  end;\n"
        "  echo(IntToStr(n) + ' ' + a + ' ' + w2 + ' ' + log);\n";
    const std::string past = head + "  w2 := w + '!' + w;\n  n := n + k[i mod 3 + 3];\n  echo('no');\nend.";
    const std::string raised = head + "  Risky(w + '?', 299);\n  echo('no');\nend.";
    const std::string deep = head + "  n := Deep(w, 0);\n  echo('no');\nend.";
    const Case rows[] = {
        {"texts built inside blocks, then an element past the end right after one", past.c_str(), "Out Of Range"},
        {"texts built inside blocks, then an exception raised in a callee building them", raised.c_str(), "bad "},
        {"texts built inside blocks, then a recursion building texts to the end of the stack", deep.c_str(),
         "Out Of Stack Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// A text built inside a block that grows past the size limit for texts: left to the
// instructions one by one from there, which report it at the same place as the plain
// interpreter.
TEST(Translation, TextBuiltInsideABlockPastTheSizeLimitAsThePlainInterpreter)
{
    const char* source =
        "var s, u: string; i: Integer;\nprocedure Grow(var d: string; const v: string);\nvar t: string;\nbegin\n"
        "  t := d + '-' + v + '.';\n  d := t;\nend;\n"
        "begin\n  s := 'abcdefgh';\n  u := 'ab';\n  for i := 1 to 20000 do\n  begin\n    Grow(s, u);\n"
        "    if i mod 100 = 0 then echo(IntToStr(Length(s)));\n  end;\nend.";
    const Outcome plain = ExpectSameEndPastTextLimit(source, 8000);
    EXPECT_FALSE(plain.out.empty());
}

// Raises that a handler takes while translated code runs on at the handler: raised by a
// host routine or by an operation, caught in the same procedure, one or two frames up, or
// at another level of a recursion, a handler raising again into its caller's handler,
// finally parts on the way; each row ending in a raise no handler takes.
TEST(Translation, RaisesCaughtAsThePlainInterpreter)
{
    const Case rows[] = {
        {"raises caught two frames up and at each level of a recursion, raised again, then one through a finally part",
         "var caught, fin, s, i: Integer; log: string;\n"
         "function Leaf(v: Integer): Integer;\nbegin\n"
         "  if v mod 4 = 0 then RaiseException(erCustomError, 'leaf ' + IntToStr(v));\n"
         "  Result := 100 div (v mod 9);\nend;\n"
         "function Mid(v: Integer): Integer;\nbegin\n  Result := Leaf(v) + Leaf(v + 1);\nend;\n"
         "function Rec(n, v: Integer): Integer;\nbegin\n  Result := 0;\n"
         "  if n = 0 then\n  begin\n    Result := Mid(v);\n    Exit;\n  end;\n"
         "  try\n    Result := Rec(n - 1, v + n) + 1;\n  except\n    caught := caught + 1;\n"
         "    if n mod 3 = 0 then RaiseException(erCustomError, 'again ' + ExceptionParam);\n"
         "    Result := Length(ExceptionParam);\n  end;\nend;\n"
         "begin\n  for i := 1 to 2000 do\n  begin\n    try\n      try\n"
         "        s := (s + Rec(i mod 5, i)) mod 100003;\n      finally\n        fin := fin + 1;\n      end;\n"
         "    except\n      log := ExceptionParam;\n      s := s + Length(log);\n    end;\n  end;\n"
         "  echo(IntToStr(s) + ' ' + IntToStr(caught) + ' ' + IntToStr(fin) + ' ' + log);\n"
         "  try\n    s := Rec(0, 8);\n  finally\n    echo('finally');\n  end;\nend.",
         "leaf 8"},
        {"divisions by zero caught in the loop of a procedure and by its caller, then one no handler takes",
         "var s, t: Integer;\n"
         "procedure Run(d, n: Integer; var acc: Integer);\nvar i: Integer;\nbegin\n"
         "  for i := 1 to n do\n  begin\n    try\n      acc := acc + 1000 div ((i + d) mod 7);\n"
         "    except\n      acc := acc - 1;\n      if i mod 50 = d then acc := acc div ((i + d) mod 7);\n    end;\n"
         "    acc := acc mod 100003;\n  end;\nend;\n"
         "begin\n  for t := 0 to 6 do\n  begin\n    try\n      Run(t, 400, s);\n    except\n"
         "      s := s + Length(ExceptionParam);\n    end;\n  end;\n  echo(IntToStr(s));\n"
         "  s := 0;\n  Run(0, 400, t);\n  echo('no');\nend.",
         "divide by Zero"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Elements at a variable plus or minus a constant (`grid[y - 1][x + 1]`), the constant
// added by the element step: global and local indexes, a Byte index, the constant on
// either side, elements of static and dynamic arrays, of var array parameters and fields
// of elements; each row ending in such an index past an end, at the same place on both paths
// (where the sum was its own copy into the index, the stop refills both in order).
TEST(Translation, IndexesPlusConstantsAsThePlainInterpreter)
{
    const Case rows[] = {
        {"neighbours in a grid with a border, then a row one past the last",
         "const W = 12; H = 9;\ntype TGrid = array[0..H + 1] of array[0..W + 1] of Integer;\n"
         "var g, nx: TGrid; x, y, t, s: Integer;\n"
         "begin\n  for y := 1 to H do\n    for x := 1 to W do\n      g[y][x] := (x * 7 + y * 3) mod 2;\n"
         "  for t := 1 to 30 do\n  begin\n    for y := 1 to H do\n      for x := 1 to W do\n"
         "        nx[y][x] := (g[y - 1][x - 1] + g[y - 1][x] + g[y - 1][x + 1] + g[y][x - 1] + g[y][x + 1] +\n"
         "          g[y + 1][x - 1] + g[y + 1][x] + g[1 + y][1 + x] + t) mod 2;\n    g := nx;\n  end;\n"
         "  for y := 0 to H + 1 do\n    for x := 0 to W + 1 do\n      s := s * 3 + g[y][x] + x;\n"
         "  echo(IntToStr(s));\n  y := H + 1;\n  s := g[y + 1][1];\n  echo('no');\nend.",
         "Out Of Range"},
        {"local indexes into a var array parameter and fields of records, then one below the first",
         "type TP = record x, y: Integer; end;\nvar a: array of Integer; p: array of TP; s: Integer;\n"
         "procedure Smooth(var a: array of Integer; n, lo: Integer);\nvar i, k: Integer;\nbegin\n"
         "  for k := 1 to 20 do\n    for i := lo to n - 2 do\n"
         "      a[i] := (a[i - 1] + a[i] * 2 + a[i + 1] + k) mod 1000;\nend;\n"
         "function Walk(n: Integer): Integer;\nvar i: Integer;\nbegin\n  Result := 0;\n"
         "  for i := 1 to n - 1 do\n  begin\n    p[i].x := p[i - 1].x + i;\n    p[i - 1].y := p[i].x - 3;\n"
         "    Result := (Result + p[i - 1].y) mod 100003;\n  end;\nend;\n"
         "begin\n  SetArrayLength(a, 60);\n  SetArrayLength(p, 60);\n  for s := 0 to 59 do a[s] := s * s;\n"
         "  Smooth(a, 60, 1);\n  s := Walk(60);\n  echo(IntToStr(s) + ' ' + IntToStr(a[30]));\n"
         "  Smooth(a, 60, 0);\n  echo('no');\nend.",
         "Out Of Range"},
        {"a Byte index and constants of both signs and sizes, then a sum that wraps past the largest Integer",
         "var a: array of Integer; b: Byte; i, s: Integer;\n"
         "begin\n  SetArrayLength(a, 300);\n  for i := 0 to 299 do a[i] := i;\n"
         "  for i := 0 to 2000 do\n  begin\n    b := i mod 250;\n"
         "    s := (s + a[b + 3] + a[b + 49] - a[i mod 200 + 99] + a[(i mod 100) - -5]) mod 100003;\n  end;\n"
         "  echo(IntToStr(s));\n  i := 1;\n  s := a[i + 2147483647];\n  echo('no');\nend.",
         "Out Of Range"},
        {"the constant first and a field of an element as the variable, then a sum below the first",
         "type TRec = record n: Integer; fb: Byte; end;\n"
         "var sa: array[0..7] of Single; recs: array of TRec; i, k: Integer;\n"
         "procedure Put(p: TRec);\nbegin\n  sa[-7 + recs[p.fb and 3].fb] := -3.75 + k;\nend;\n"
         "begin\n  SetArrayLength(recs, 4);\n  for i := 0 to 3 do recs[i].fb := 7 + i;\n"
         "  for k := 1 to 300 do Put(recs[k mod 4]);\n"
         "  echo(FloatToStr(sa[0]) + ' ' + FloatToStr(sa[1]) + ' ' + FloatToStr(sa[3]));\n"
         "  recs[1].fb := 1;\n  Put(recs[1]);\n  echo('no');\nend.",
         "Out Of Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Comparisons joined to a Boolean by `and` or `or` right after them (a loop's
// `(i < n) and (z <= 4.0)`, `ok := ok or (c > k)`): Integer, Cardinal and Double tests, infinities,
// into globals, locals and loop tests; each row ending in a failure right after such a test.
TEST(Translation, ComparisonsJoinedToBooleansAsThePlainInterpreter)
{
    const Case rows[] = {
        {"loop tests of doubles and integers joined by and, then a division by zero after one",
         "var x, y, iter, inside, z: Integer; cr, ci, zr, zi, tr: Double;\n"
         "begin\n  for y := 0 to 39 do\n    for x := 0 to 39 do\n    begin\n"
         "      cr := 2.0 * x / 40 - 1.5;\n      ci := 2.0 * y / 40 - 1.0;\n      zr := 0.0;\n      zi := 0.0;\n"
         "      iter := 0;\n      while (iter < 30) and (zr * zr + zi * zi <= 4.0) do\n      begin\n"
         "        tr := zr * zr - zi * zi + cr;\n        zi := 2.0 * zr * zi + ci;\n        zr := tr;\n"
         "        iter := iter + 1;\n      end;\n      if (iter >= 30) or (zr > 100.0) then inside := inside + 1;\n"
         "    end;\n  echo(IntToStr(inside));\n  z := 0;\n  iter := 0;\n"
         "  while (iter < 3) and (zr * 0.0 <= 4.0) do\n    iter := iter + 10 div z;\n  echo('no');\nend.",
         "divide by Zero"},
        {"Booleans in procedures joined with Cardinal, Integer and infinite Double tests, then an element past the end",
         "var a: array of Integer; s: Integer;\n"
         "function Count(n: Integer; lim: Cardinal; d: Double): Integer;\nvar i: Integer; c: Cardinal; ok, any: Boolean; e: Double;\n"
         "begin\n  Result := 0;\n  e := 0.0;\n  for i := 0 to n do\n  begin\n    c := Cardinal(i) * 2654435761;\n"
         "    ok := i mod 3 <> 0;\n    ok := ok and (c > lim);\n    any := i mod 7 = 0;\n    any := any or (i - 50 >= -3);\n"
         "    any := any or (d / e < 1.0);\n    if ok then Result := Result + 1;\n    if any then Result := Result + 2;\n"
         "    if (i > 3) and (c <= lim) then Result := Result + a[i mod 10];\n  end;\nend;\n"
         "begin\n  SetArrayLength(a, 10);\n  for s := 0 to 9 do a[s] := s * s;\n"
         "  s := Count(300, 2147483648, 1.0) + Count(200, 1000, -1.0);\n  echo(IntToStr(s));\n"
         "  SetArrayLength(a, 5);\n  s := Count(300, 4000000000, 0.5);\n  echo('no');\nend.",
         "Out Of Range"},
        {"Words and variant kinds compared and joined by and and or, then an element past the end",
         "var v: Variant; w, x: Word; i, n: Integer; ok, any: Boolean; a: array of Integer;\n"
         "begin\n  SetArrayLength(a, 4);\n  n := 0;\n  for i := 0 to 400 do\n  begin\n    w := i mod 7;\n"
         "    x := (i * 3) mod 5;\n    if i mod 2 = 0 then v := i else v := 'x';\n"
         "    ok := (VarType(v) = varInteger) or (VarType(v) = varDouble);\n    any := i > 100;\n"
         "    any := any and (w <= x);\n    ok := ok or (w = x);\n    if ok then n := n + 1;\n"
         "    if any then n := n + 3;\n  end;\n  echo(IntToStr(n));\n  for i := 0 to 10 do\n  begin\n    w := i;\n"
         "    ok := (w > 2) and (VarType(v) <> varEmpty);\n    if ok then n := n + a[i];\n  end;\n  echo('no');\nend.",
         "Out Of Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Values tested through the jump flag with no comparison right before (Booleans, an `or`
// of two, a variant comparison, each negated and not, at a loop's head and end, and in the
// middle of a block), and loops whose last step is a subtraction, in a recursion too: each
// ending in its failure at the same place on both paths.
TEST(Translation, TestedValuesAndCountingDownAsThePlainInterpreter)
{
    const std::string body =
        "var a: array of Integer; done, ok: Boolean; i, j, s: Integer; v: Variant;\n"
        "function Down(n: Integer): Integer;\nvar k: Integer; stop: Boolean;\nbegin\n  Result := 0;\n"
        "  k := n;\n  stop := False;\n  while not stop do\n  begin\n    Result := Result + k;\n    stop := k < 2;\n"
        "    k := k - 1;\n  end;\n  if n > 1 then Result := Result + Down(n - 2);\nend;\n"
        "begin\n  SetArrayLength(a, 40);\n  s := 0;\n  for i := 1 to 300 do\n  begin\n    done := False;\n"
        "    j := i mod 37;\n    while not done do\n    begin\n      s := s + a[j];\n      done := j < 3;\n"
        "      j := j - 1;\n    end;\n    ok := (i mod 3 = 0) or (i mod 5 = 0);\n    if ok then a[i mod 40] := a[i mod 40] + i;\n"
        "    if not ok then s := s - 1;\n    v := i;\n    if (v > 250) or (v < 20) then s := s + 2;\n"
        "    repeat\n      j := j - 2;\n      ok := j < 0;\n    until ok;\n    j := i mod 9;\n"
        "    while j > 0 do\n      j := j - 1;\n    s := (s + Down(i mod 11)) mod 100003;\n  end;\n"
        "  echo(IntToStr(s));\n";
    const std::string past = body + "  j := 45;\n  while not done or (j > 0) do\n  begin\n    s := s + a[j];\n"
                                    "    j := j - 1;\n  end;\n  echo('no');\nend.";
    const Case rows[] = {
        {"tested values and loops counting down, then an element past the end", past.c_str(), "Out Of Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// An element's place taken by the one operation right after it, which the element
// operation runs itself (copies into and out of dynamic and static elements, sums, tests
// that leave or jump, elements read by a recursion at constant indexes into its locals,
// variants and records with texts copied into and out of elements, a variant summed in
// place): each row ending as on the plain path, four of them at an index past the end (a
// dynamic array's, a static one's, a nil array's, a record's), one in a variant's sum.
TEST(Translation, ElementsRunTogetherWithTheirUserAsThePlainInterpreter)
{
    const std::string common =
        "type TRow = array[0..15] of Integer; TFlags = array[0..15] of Boolean;\n"
        "var a: array of Integer; f: array of Boolean; g: TRow; gf: TFlags; i, j, k, p, s: Integer;\nbegin\n"
        "  SetArrayLength(a, 64);\n  SetArrayLength(f, 64);\n  s := 0;\n  for k := 1 to 30 do\n  begin\n"
        "    for i := 0 to 63 do\n      f[i] := True;\n    for i := 0 to 15 do\n      gf[i] := False;\n"
        "    i := 2;\n    while i < 8 do\n    begin\n      j := i * i;\n      while j < 64 do\n      begin\n"
        "        f[j] := False;\n        j := j + i;\n      end;\n      i := i + 1;\n    end;\n"
        "    for i := 0 to 63 do\n      a[i] := 0;\n    for i := 0 to 63 do\n    begin\n"
        "      a[(i * 7) mod 64] := a[(i * 7) mod 64] + i;\n      g[i mod 16] := i;\n    end;\n"
        "    for i := 0 to 15 do\n      g[i] := g[i] + k;\n    p := a[k];\n    i := 0;\n"
        "    while a[i] < p do i := i + 1;\n    s := s + i;\n    i := 0;\n    while f[i] do i := i + 1;\n"
        "    s := s + i;\n    i := 0;\n    while not gf[i mod 16] and (i < 40) do i := i + 1;\n"
        "    s := (s + i + g[k mod 16]) mod 100003;\n  end;\n  echo(IntToStr(s));\n";
    const std::string past = common +
        "  p := 1000000;\n  i := 0;\n  while a[i] < p do i := i + 1;\n  echo('no');\nend.\n";
    const std::string pastStatic = common +
        "  i := 0;\n  while not gf[i] do i := i + 1;\n  echo('no');\nend.\n";
    const std::string pastNil = common +
        "  SetArrayLength(f, 0);\n  for i := 0 to 3 do f[i * 2] := False;\n  echo('no');\nend.\n";
    const std::string held =
        "type TItem = record name: string; n: Integer; end;\n"
        "var vs: array of Variant; rs: array of TItem; v, acc: Variant; r: TItem; i, k, s: Integer; t: string;\n"
        "begin\n  SetArrayLength(vs, 32);\n  SetArrayLength(rs, 32);\n  for i := 0 to 31 do\n  begin\n"
        "    case i mod 3 of\n      0: vs[i] := i;\n      1: vs[i] := i * 0.5;\n      2: vs[i] := 'v' + IntToStr(i);\n"
        "    end;\n    rs[i].name := 'n' + IntToStr(i);\n    rs[i].n := i;\n  end;\n  acc := 0;\n  s := 0;\n"
        "  for k := 1 to 40 do\n    for i := 0 to 31 do\n    begin\n      v := vs[i];\n"
        "      if (VarType(v) = varString) or (VarType(v) = varUString) then\n      begin\n        t := v;\n"
        "        s := s + Length(t);\n        vs[(i + 3) mod 32] := v;\n      end\n      else\n      begin\n"
        "        acc := acc + v;\n        if acc > 100000 then acc := acc - 100000;\n        vs[i] := v + 1;\n"
        "      end;\n      r := rs[i];\n      r.n := r.n + k;\n      rs[(i + 5) mod 32] := r;\n"
        "      rs[i] := rs[(i + 7) mod 32];\n      s := (s + Length(rs[i].name) + r.n) mod 100003;\n    end;\n"
        "  echo(IntToStr(Trunc(acc)) + ' ' + IntToStr(s) + ' ' + rs[3].name);\n";
    const std::string heldEnd = held + "end.\n";
    const std::string heldSum = held + "  v := 'abc';\n  k := 4;\n  vs[k] := v + 1;\n  echo('no');\nend.\n";
    const std::string heldPast = held + "  r := rs[40];\n  echo('no');\nend.\n";
    const Case rows[] = {
        {"copies, sums and tests of elements, and an insertion sort",
         "type TRow = array[0..15] of Integer; TFlags = array[0..15] of Boolean;\n"
         "var a, none: array of Integer; f: array of Boolean; g: TRow; gf: TFlags; i, j, k, p, s, t: Integer; b: Boolean;\n"
         "function Deep(n: Integer): Integer;\nvar x: Integer; y: Boolean;\nbegin\n  x := g[3];\n"
         "  y := gf[5];\n  Result := x;\n  if y then Result := Result + 1;\n"
         "  if g[4] < n then Result := Result + 2;\n  if n > 0 then Result := Result + Deep(n - 1);\nend;\n"
         "begin\n  SetArrayLength(a, 64);\n  SetArrayLength(f, 64);\n"
         "  for i := 0 to 63 do a[i] := (i * 37) mod 64;\n  s := 0;\n  for k := 1 to 40 do\n  begin\n"
         "    for i := 0 to 63 do\n    begin\n      f[i] := (a[i] mod 3) = 0;\n      b := f[(i + k) mod 64];\n"
         "      if b then s := s + 1;\n      if f[i] then s := s + a[i];\n      g[i mod 16] := a[i];\n"
         "      gf[i mod 16] := f[i];\n      t := g[(i + 1) mod 16];\n      a[i] := a[i] + k;\n"
         "      s := (s + t) mod 100003;\n    end;\n    p := a[k];\n    i := 0;\n"
         "    while (i < 63) and (a[i] < p) do i := i + 1;\n    for i := 1 to 63 do\n    begin\n"
         "      t := a[i];\n      j := i - 1;\n      while j >= 0 do\n      begin\n"
         "        if a[j] <= t then Break;\n        a[j + 1] := a[j];\n        j := j - 1;\n      end;\n"
         "      a[j + 1] := t;\n    end;\n    for i := 0 to 62 do\n"
         "      if a[i] > a[i + 1] then s := s + 1000;\n    s := (s + Deep(k mod 7) + a[k]) mod 100003;\n"
         "  end;\n  echo(IntToStr(s));\nend.\n",
         ""},
        {"a recursion reading a static array's element at a global index into its local",
         "type TRow = array[0..15] of Integer;\nvar g: TRow; i, k, s: Integer;\n"
         "function Deep(n: Integer): Integer;\nvar x: Integer;\nbegin\n  x := g[k];\n  Result := x + n;\n"
         "  if n > 0 then Result := Result + Deep(n - 1);\nend;\nbegin\n  for i := 0 to 15 do g[i] := i * 3;\n"
         "  s := 0;\n  for i := 1 to 300 do\n  begin\n    k := i mod 16;\n    g[k] := i;\n"
         "    s := (s + Deep(i mod 13)) mod 100003;\n  end;\n  echo(IntToStr(s));\nend.\n",
         ""},
        {"sieve, counts and searches, then a search past a dynamic array's end", past.c_str(), "Out Of Range"},
        {"sieve, counts and searches, then a search past a static array's end", pastStatic.c_str(), "Out Of Range"},
        {"sieve, counts and searches, then a nil array's element written", pastNil.c_str(), "Out Of Range"},
        {"variants and records with texts copied into and out of elements, a variant summed in place",
         heldEnd.c_str(), ""},
        {"the same, then a text copied into a variant element and summed there with a number",
         heldSum.c_str(), "Exception: Could not convert"},
        {"the same, then a record read past the end", heldPast.c_str(), "Out Of Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Recursion, where the frames a procedure's translated code runs on lie at other places
// at each call (deeper, shallower, the same depth from another caller) and references
// among its cells lead into the callers' frames: each ending in its failure at the same
// place on both paths.
TEST(Translation, RecursionFramesAsThePlainInterpreter)
{
    const Case rows[] = {
        {"recursion to changing depths with a function's result handed up, then one too deep",
         "function Depth(n, d: Integer): Integer;\n"
         "begin\n"
         "  if n <= 0 then Result := d\n"
         "  else if n mod 3 = 0 then Result := Depth(n - 1, d + 1) + Depth(n div 3 - 1, d + 2)\n"
         "  else Result := Depth(n - 2, d + 1) * 2 mod 1009;\n"
         "end;\n"
         "function Deep(n: Integer): Integer;\n"
         "begin\n"
         "  if n = 0 then Result := 0 else Result := Deep(n - 1) + 1;\n"
         "end;\n"
         "var i, s: Integer;\n"
         "begin\n"
         "  for i := 0 to 60 do s := (s * 7 + Depth(i, 0)) mod 100003;\n"
         "  echo(IntToStr(s) + ' ' + IntToStr(Deep(500)) + ' ' + IntToStr(Deep(20)));\n"
         "  echo(IntToStr(Deep(100000000)));\n"
         "end.",
         "Out Of Stack Range"},
        {"mutual recursion reading an element at the bottom, then past the end of a shorter array",
         "var a: array of Integer;\n"
         "    i, s: Integer;\n"
         "function Down(n, k: Integer): Integer; forward;\n"
         "function Up(n, k: Integer): Integer;\n"
         "begin\n"
         "  if n <= 0 then Result := a[k] else Result := Down(n - 1, k + 1) + n;\n"
         "end;\n"
         "function Down(n, k: Integer): Integer;\n"
         "begin\n"
         "  if n <= 0 then Result := a[k] * 2 else Result := Up(n - 2, k) - 1;\n"
         "end;\n"
         "begin\n"
         "  SetArrayLength(a, 30);\n"
         "  for i := 0 to 29 do a[i] := i * 3;\n"
         "  for i := 0 to 300 do s := (s + Up(i mod 37, 0) + Down(i mod 23, 1)) mod 100003;\n"
         "  echo(IntToStr(s));\n"
         "  SetArrayLength(a, 12);\n"
         "  echo(IntToStr(Up(70, 0)));\n"
         "end.",
         "Out Of Range"},
        {"a function entered from two callers at the same depth on different frames, then a zero divisor",
         "var i, s: Integer;\n"
         "function Leaf(var x: Integer; k: Integer): Integer;\n"
         "begin\n"
         "  x := x + k;\n"
         "  Result := 100000 div (x - 1500);\n"
         "end;\n"
         "function Left(k: Integer): Integer;\n"
         "var a: Integer;\n"
         "begin\n"
         "  a := k;\n"
         "  Result := Leaf(a, k) + a;\n"
         "end;\n"
         "function Right(k: Integer): Integer;\n"
         "var b, c, d: Integer;\n"
         "begin\n"
         "  b := 2 * k + 1;\n"
         "  c := 3;\n"
         "  d := Leaf(c, b);\n"
         "  Result := d * c + b;\n"
         "end;\n"
         "begin\n"
         "  for i := 0 to 600 do s := (s + Left(i) + Right(i)) mod 100003;\n"
         "  echo(IntToStr(s));\n"
         "  for i := 600 to 800 do s := (s + Right(i) + Left(i)) mod 100003;\n"
         "  echo('no');\n"
         "end.",
         "divide by Zero"},
        {"var parameters naming the caller's locals down a recursion, then an element past the end",
         "var a: array of Integer;\n"
         "    count, total: Integer;\n"
         "procedure Walk(depth: Integer; var sum: Integer; var seen: Integer);\n"
         "var mine, other: Integer;\n"
         "begin\n"
         "  seen := seen + 1;\n"
         "  if depth <= 0 then\n"
         "  begin\n"
         "    sum := sum + a[seen mod 64];\n"
         "    Exit;\n"
         "  end;\n"
         "  mine := depth;\n"
         "  Walk(depth - 1, mine, seen);\n"
         "  other := 0;\n"
         "  Walk(depth - 2, other, seen);\n"
         "  sum := (sum + mine * 3 + other) mod 100003;\n"
         "end;\n"
         "begin\n"
         "  SetArrayLength(a, 64);\n"
         "  for count := 0 to 63 do a[count] := count * 7 mod 13;\n"
         "  count := 0;\n"
         "  Walk(14, total, count);\n"
         "  echo(IntToStr(total) + ' ' + IntToStr(count));\n"
         "  SetArrayLength(a, 40);\n"
         "  count := 0;\n"
         "  Walk(10, total, count);\n"
         "  echo('no');\n"
         "end.",
         "Out Of Range"},
        {"an exception raised three calls down and caught, then one with no handler",
         "var i, s, caught: Integer;\n"
         "procedure Three(n: Integer);\n"
         "begin\n"
         "  if n mod 5 = 0 then RaiseException(erCustomError, 'five ' + IntToStr(n));\n"
         "  s := s + n mod 3;\n"
         "end;\n"
         "procedure Two(n: Integer);\n"
         "begin\n"
         "  Three(n + 1);\n"
         "  s := s + 1;\n"
         "end;\n"
         "function One(n: Integer): Integer;\n"
         "begin\n"
         "  Two(n * 2);\n"
         "  Result := n;\n"
         "end;\n"
         "begin\n"
         "  for i := 1 to 2000 do\n"
         "  begin\n"
         "    try\n"
         "      s := (s + One(i)) mod 100003;\n"
         "    except\n"
         "      caught := caught + 1;\n"
         "      if caught mod 200 = 0 then echo(ExceptionParam);\n"
         "    end;\n"
         "  end;\n"
         "  echo(IntToStr(s) + ' ' + IntToStr(caught));\n"
         "  One(7);\n"
         "  echo('no');\n"
         "end.",
         "five"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Calls whose cells are pushed and filled in one pass (arguments copied, summed or
// subtracted from the caller's cells, var parameters, a function result left unassigned,
// which must read as cleared): each row ends in its failure inside the calls.
TEST(Translation, CallCellsFilledInOnePassAsThePlainInterpreter)
{
    const Case rows[] = {
        {"sums, differences and var parameters down a recursion near the ends of Integer, then the end of the stack",
         "function Mix(a, b: Integer; var acc: Integer; var hits: Integer): Integer;\nbegin\n  hits := hits + 1;\n"
         "  if a <= 0 then\n    Result := b\n  else\n"
         "    Result := Mix(a - 1, b + a, acc, hits) - Mix(a - 2, b - a, acc, hits) + acc;\n"
         "  acc := (acc + Result) mod 1009;\nend;\n"
         "function Maybe(x: Integer): Integer;\nbegin\n  if x > 3 then Result := x;\nend;\n"
         "function Deep(n: Integer; var c: Integer): Integer;\nbegin\n  c := c + 1;\n  Result := Deep(n - 1, c) + 1;\nend;\n"
         "var i, acc, hits, s: Integer;\nbegin\n  for i := 1 to 60 do\n  begin\n"
         "    s := (s + Mix(i mod 9, -2147483647 + i, acc, hits) + Maybe(i mod 6)) mod 100003;\n"
         "    s := (s + Mix(i mod 4, 2147483647 - i, acc, hits) + Maybe(i mod 7 - 1)) mod 100003;\n  end;\n"
         "  echo(IntToStr(s) + ' ' + IntToStr(acc) + ' ' + IntToStr(hits));\n  echo(IntToStr(Deep(0, hits)));\nend.",
         "Out Of Stack Range"},
        {"var parameters counting through three calls, an exception raised at the bottom and caught, then not",
         "procedure C3(v: Integer; var n: Integer);\nbegin\n  n := n + 1;\n"
         "  if v mod 5 = 0 then RaiseException(erCustomError, 'five ' + IntToStr(v));\nend;\n"
         "function C2(v: Integer; var n: Integer): Integer;\nbegin\n  C3(v, n);\n  C3(v + 1, n);\n  Result := v - 1;\nend;\n"
         "function C1(v: Integer; var n: Integer): Integer;\nbegin\n  Result := C2(v, n) + C2(v + 2, n);\nend;\n"
         "var i, n, s, caught: Integer;\nbegin\n  for i := 1 to 500 do\n  begin\n    try\n"
         "      s := (s + C1(i, n)) mod 100003;\n    except\n      caught := caught + 1;\n    end;\n  end;\n"
         "  echo(IntToStr(s) + ' ' + IntToStr(n) + ' ' + IntToStr(caught));\n  s := C1(3, n);\nend.",
         "five"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Recursions whose blocks run on frames at changing places: the callee's first block
// placed on the cells each call pushes, the caller's block after a call placed back on
// the caller's frame (the callee ran it on its own), with locals, var parameters naming
// callers' locals and a result passed down; each row ends in its failure deep inside,
// under every hook mode and the player's.
TEST(Translation, BlocksPlacedAgainOnFramesAtChangingPlaces)
{
    const Case rows[] = {
        {"a local of the caller read after two calls down a recursion, then a zero divisor at the bottom",
         "var a: array of Integer;\n    i, s: Integer;\n"
         "function F(n: Integer): Integer;\nvar k: Integer;\nbegin\n  k := n mod 3 + 1;\n"
         "  if n < 2 then\n    Result := 1000 div a[n]\n  else\n"
         "    Result := (F(n - 1) + F(n - 2) * k + n) mod 100003;\nend;\n"
         "begin\n  SetArrayLength(a, 2);\n  a[0] := 7;\n  a[1] := 3;\n"
         "  for i := 0 to 16 do s := (s + F(i)) mod 100003;\n  echo(IntToStr(s));\n"
         "  a[0] := 0;\n  echo(IntToStr(F(12)));\nend.",
         "divide by Zero"},
        {"mutual recursion on frames of two shapes, each reading its locals after the call, then past the end",
         "var a: array of Integer;\n    i, s: Integer;\n"
         "function Odd1(n: Integer): Integer; forward;\n"
         "function Even1(n: Integer): Integer;\nvar x: Integer;\nbegin\n  x := n * 2;\n"
         "  if n <= 0 then Result := a[0] else Result := Odd1(n - 1) + x;\nend;\n"
         "function Odd1(n: Integer): Integer;\nvar p, q, r: Integer;\nbegin\n  p := n;\n  q := n + 5;\n  r := 1;\n"
         "  if n <= 1 then Result := a[n] + r else Result := Even1(n - 1) * r + Even1(n - 2) + p - q;\nend;\n"
         "begin\n  SetArrayLength(a, 2);\n  a[0] := 4;\n  a[1] := 9;\n"
         "  for i := 0 to 18 do s := (s + Even1(i) + Odd1(i)) mod 100003;\n  echo(IntToStr(s));\n"
         "  SetArrayLength(a, 1);\n  echo(IntToStr(Odd1(15)));\nend.",
         "Out Of Range"},
        {"var parameters naming the callers' locals at changing depths, read after each call, then a zero divisor",
         "var i, s, d: Integer;\n"
         "procedure Walk(n: Integer; var sum: Integer; var calls: Integer);\nvar left, right: Integer;\nbegin\n"
         "  calls := calls + 1;\n  if n < 2 then\n  begin\n    sum := sum + 100 div (n + d);\n    Exit;\n  end;\n"
         "  left := n;\n  Walk(n - 1, left, calls);\n  right := sum;\n  Walk(n - 2, right, calls);\n"
         "  sum := (sum + left * 3 + right) mod 100003;\nend;\n"
         "begin\n  d := 1;\n  for i := 0 to 14 do Walk(i, s, d);\n  echo(IntToStr(s) + ' ' + IntToStr(d));\n"
         "  d := -1;\n  s := 0;\n  Walk(11, s, i);\n  echo('no');\nend.",
         "divide by Zero"},
        {"a function's result passed down as a var parameter, added to after each call, then past the end",
         "var a: array of Integer;\n    i, s: Integer;\n"
         "procedure Add(n: Integer; var r: Integer);\nbegin\n"
         "  if n < 2 then\n    r := r + a[n]\n  else\n  begin\n    Add(n - 1, r);\n    r := r * 2 mod 1009;\n"
         "    Add(n - 2, r);\n    r := r + n;\n  end;\nend;\n"
         "function Total(n: Integer): Integer;\nbegin\n  Result := n;\n  Add(n, Result);\n  Result := Result + 1;\nend;\n"
         "begin\n  SetArrayLength(a, 2);\n  a[0] := 2;\n  a[1] := 5;\n"
         "  for i := 0 to 16 do s := (s + Total(i)) mod 100003;\n  echo(IntToStr(s));\n"
         "  SetArrayLength(a, 1);\n  echo(IntToStr(Total(9)));\nend.",
         "Out Of Range"},
        {"an exception raised deep in a recursion and caught half way up, the recursion going on, then not caught",
         "var i, s, caught: Integer;\n"
         "function Deep(n, m: Integer): Integer;\nvar k: Integer;\nbegin\n  k := n * 3;\n"
         "  if n = m then RaiseException(erCustomError, 'at ' + IntToStr(n));\n"
         "  if n < 2 then Result := n + 1 else Result := Deep(n - 1, m) + Deep(n - 2, m) + k mod 7;\nend;\n"
         "function Middle(n, m: Integer): Integer;\nvar here: Integer;\nbegin\n  here := n;\n"
         "  try\n    Result := Deep(n, m) + here;\n  except\n    caught := caught + 1;\n    Result := here * 2;\n  end;\n"
         "  if n > 4 then Result := Result + Middle(n - 3, m);\nend;\n"
         "begin\n  for i := 0 to 40 do s := (s + Middle(i mod 13 + 3, i mod 11)) mod 100003;\n"
         "  echo(IntToStr(s) + ' ' + IntToStr(caught));\n  echo(IntToStr(Deep(12, 1)));\nend.",
         "at 1"},
        {"a recursion whose first block reads only its parameter, both calls in one expression, then a zero divisor",
         "var i, s, d: Integer;\n"
         "function Fib(n: Integer): Integer;\nbegin\n  if n < 2 then\n    Result := 100 div (n + d)\n  else\n"
         "    Result := Fib(n - 1) + Fib(n - 2);\nend;\n"
         "begin\n  d := 1;\n  for i := 0 to 18 do s := (s + Fib(i)) mod 100003;\n  echo(IntToStr(s));\n"
         "  d := -1;\n  echo(IntToStr(Fib(14)));\nend.",
         "divide by Zero"},
        {"a field of a record passed down as a var parameter, read in the callee's first block, then a zero divisor",
         "type TAcc = record\n  hits, sum: Integer;\nend;\nvar i, s, d: Integer;\n"
         "procedure Visit(var acc: TAcc; n: Integer);\nbegin\n  acc.sum := (acc.sum + n * 3) mod 10007;\n"
         "  acc.hits := acc.hits + 1;\n  if n < 2 then\n    acc.sum := acc.sum + 100 div (n + d)\n"
         "  else\n  begin\n    Visit(acc, n - 1);\n    Visit(acc, n - 2);\n  end;\nend;\n"
         "function Start(n, k: Integer): Integer;\nvar local: TAcc;\nbegin\n  local.sum := n;\n  local.hits := k;\n"
         "  if k > 0 then local.hits := local.hits + Start(n, k - 1);\n  Visit(local, n);\n"
         "  Result := (local.sum * 7 + local.hits) mod 100003;\nend;\n"
         "begin\n  d := 1;\n  for i := 0 to 40 do s := (s + Start(i mod 12, i mod 4)) mod 100003;\n  echo(IntToStr(s));\n"
         "  d := -1;\n  echo(IntToStr(Start(9, 2)));\nend.",
         "divide by Zero"},
        {"a function entered by turns from a planned call and from one run step by step at another depth, then a zero divisor",
         "var a: array of Integer;\n    i, s: Integer;\n"
         "function G(n: Integer): Integer;\nbegin\n  Result := 1000 div n + n;\nend;\n"
         "begin\n  SetArrayLength(a, 4);\n  a[0] := 3;\n  a[1] := 5;\n  a[2] := 7;\n"
         "  for i := 1 to 2000 do\n    s := (s + G(i) + (s mod 3 + G(a[i mod 3]))) mod 100003;\n"
         "  echo(IntToStr(s));\n  s := s + G(i) + (s mod 3 + G(a[3]));\n  echo('no');\nend.",
         "divide by Zero"},
        {"a recursion to the end of the stack through blocks that stop with temporaries alive (statements inside a case)",
         "var i, s, hits: Integer;\n"
         "function Deep(n, k: Integer): Integer;\nbegin\n  case (n + k) mod 4 of\n"
         "    0: hits := hits + 1;\n    1: begin hits := hits + 2; s := s xor n; end;\n    2: s := s + k;\n"
         "  else\n    hits := hits - 1;\n  end;\n"
         "  if n > k then Result := n + hits else Result := Deep(n + 1, k) + 1;\nend;\n"
         "begin\n  for i := 0 to 300 do s := (s + Deep(0, i mod 40)) mod 100003;\n"
         "  echo(IntToStr(s) + ' ' + IntToStr(hits));\n  echo(IntToStr(Deep(0, 100000000)));\nend.",
         "Out Of Stack Range"},
    };
    for (const Case& c : rows) {
        SCOPED_TRACE(c.name);
        // The player's hook (statement starts on request only, as the player runs every
        // story), a line requested now and then: the same end and hooks on both paths.
        for (int every : {3, 1000}) {
            SCOPED_TRACE(every);
            std::vector<std::u16string> want;
            std::string wantError;
            int wantHooks = 0;
            for (bool translate : {false, true}) {
                EchoHost h(c.source);
                int hooks = 0;
                UsePlayerHook(h, translate, hooks);
                h.ps.Exec().SetStackLimit(1 << 20); // (as RunWith: a runaway recursion fails soon)
                h.ps.OnLine = [&hooks, every](TPSScript* s) {
                    if (++hooks % every == 0)
                        s->RequestLine();
                };
                const std::string error = h.Run();
                EXPECT_EQ(error.rfind(std::string("run: ") + c.error, 0), 0u) << error;
                if (!translate) {
                    want = h.out;
                    wantError = error;
                    wantHooks = hooks;
                    EXPECT_FALSE(want.empty());
                } else {
                    EXPECT_EQ(h.out, want);
                    EXPECT_EQ(error, wantError);
                    EXPECT_EQ(hooks, wantHooks);
                }
            }
        }
        ExpectRowAlike(c);
    }
}

// A recursion to the end of the stack whose callee's first block holds a push (the flag
// of its `if`): where the stack has room for the call's cells but not for that push, the
// plain interpreter fails at the push, and so must the translated form. The frames below
// it take a few more cells in each row, so that one of them ends just there.
TEST(Translation, StackEndAtAPushInsideACalleesFirstBlock)
{
    for (int pad = 0; pad < 8; ++pad) {
        std::string locals;
        for (int k = 0; k <= pad; ++k)
            locals += (k ? ", v" : "v") + std::to_string(k);
        const std::string source =
            "var i, s: Integer;\n"
            "function Deep(n: Integer): Integer;\nbegin\n  if n < 0 then\n    Result := n\n  else\n"
            "    Result := Deep(n + 1) + 1;\nend;\n"
            "function Shallow(n: Integer): Integer;\nbegin\n  if n < 2 then\n    Result := n\n  else\n"
            "    Result := Shallow(n - 1) + 1;\nend;\n"
            "procedure Padded;\nvar " + locals + ": Integer;\nbegin\n  s := Deep(0);\nend;\n"
            "begin\n  for i := 0 to 300 do s := (s + Shallow(i mod 30)) mod 100003;\n  echo(IntToStr(s));\n"
            "  Padded;\n  echo('no');\nend.";
        ExpectRowAlike({locals.c_str(), source.c_str(), "Out Of Stack Range"});
    }
}

// Calls whose callee's own variables (texts of each kind, numbers, a record, a Variant) are
// pushed with the call's cells: they start empty on every call, hold what the callee put in
// them, and are let go at the return, at a raise that leaves the callee, and where a run
// ends inside it. Each row ends in its failure inside such a callee.
TEST(Translation, CalleeVariablesPushedWithTheCallAsThePlainInterpreter)
{
    const std::string head =
        "type TPair = record a: Integer; s: string; end;\n"
        "var hero, friend, log: string; a8: AnsiString; i, n, caught: Integer; k: array of Integer;\n"
        "procedure Say(const name, text: string);\n"
        "var line: AnsiString; wide: WideString; u: string; c: Char; m: Integer; d: Double; p: TPair; v: Variant;\n"
        "begin\n"
        "  if (line <> '') or (wide <> '') or (u <> '') or (m <> 0) or (p.s <> '') then log := log + '!';\n"
        "  if name = '' then line := text else line := name + '\xE3\x80\x8C' + text + '\xE3\x80\x8D';\n"
        "  wide := text; u := name + text; c := 'q'; d := d + 1.5; p.a := p.a + 1; p.s := u; v := n;\n"
        "  m := Length(line) + Length(wide) + Length(p.s) + p.a;\n"
        "  n := (n + m + Round(d)) mod 100003;\n"
        "  if n mod 97 < 2 then log := Copy(line, 1, 12) + c;\n"
        "  n := n + k[(n mod 3) div 2];\n"
        "end;\n"
        "procedure Pass(const s: string; m: Integer);\nvar t: AnsiString; w: string;\nbegin\n"
        "  t := s + '\xC3\xA9'; w := t + IntToStr(m);\n"
        "  Say(w, t);\n"
        "  if m mod 300 = 299 then RaiseException(erCustomError, 'bad ' + t + w);\n"
        "  log := w;\nend;\n"
        "function Deep(const s: string; m: Integer): Integer;\nvar t: string; a: AnsiString;\nbegin\n"
        "  t := s + IntToStr(m mod 10); a := t;\n"
        "  Result := Deep(t, m + 1) + Length(a);\nend;\n"
        "begin\n  SetArrayLength(k, 2);\n  hero := 'Aoi';\n  friend := 'R\xC3\xA9n';\n  a8 := 'b\xC3\xA4r';\n"
        "  for i := 1 to 900 do\n  begin\n"
        "    case i mod 4 of\n"
        "      0: Say(hero, 'Late again... ' + friend + '.');\n"
        "      1: Say('', '');\n"
        "      2: Say(friend, a8 + hero);\n"
        "    else\n"
        "      try\n        Pass(hero, i);\n      except\n        caught := caught + 1;\n      end;\n"
        "    end;\n"
        "  end;\n"
        "  echo(IntToStr(n) + ' ' + IntToStr(caught) + ' ' + log);\n";
    const std::string past = head + "  SetArrayLength(k, 1);\n  for i := 1 to 10 do Say(hero, friend);\n  echo('no');\nend.";
    const std::string raised = head + "  Pass('end' + hero, 299);\n  echo('no');\nend.";
    const std::string deep = head + "  n := Deep('x' + hero, 0);\n  echo('no');\nend.";
    const Case rows[] = {
        {"variables of each kind in a callee, then an element past the end there", past.c_str(), "Out Of Range"},
        {"an exception raised in a callee after its texts were set, caught, then not", raised.c_str(),
         "bad endAoi\xC3\xA9"},
        {"a recursion keeping texts in its variables to the end of the stack", deep.c_str(), "Out Of Stack Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// A callee's text variable grown past the size limit for texts: reported at the same
// place on both paths, the variables of the frames let go.
TEST(Translation, CalleeVariablePastTheSizeLimitAsThePlainInterpreter)
{
    const char* source =
        "var s: string; i, n: Integer;\n"
        "procedure Grow(const a: string; m: Integer);\nvar t: AnsiString; u: string;\nbegin\n"
        "  t := a + '\xC3\xA9'; u := t + t;\n  s := u;\n  if m mod 3 = 0 then n := n + Length(t);\nend;\n"
        "begin\n  s := 'abcdefgh';\n  for i := 1 to 40 do\n  begin\n    Grow(s, i);\n"
        "    echo(IntToStr(Length(s)));\n  end;\nend.";
    const Outcome plain = ExpectSameEndPastTextLimit(source, 40000);
    EXPECT_GE(plain.out.size(), 5u);
}

// A `case` whose arms make calls, run over and over: going on to the next label's test
// pushes the selector (and the test's flag) as cells, which the frame keeps from one pass
// to the next; a case inside an arm of another, a recursion from an arm, a case in a
// procedure called from an arm. Each row ends in its failure in an arm reached that way.
TEST(Translation, CaseSelectorsKeptAcrossLabelTestsAsThePlainInterpreter)
{
    const std::string head =
        "var k: array of Integer; i, n, z, scene: Integer; log: string;\n"
        "procedure Say(const name, text: string);\nvar line: string;\nbegin\n"
        "  line := name + ': ' + text;\n  n := (n + Length(line) + k[Length(name) mod 2]) mod 100003;\nend;\n"
        "function Pick(m: Integer): Integer;\nbegin\n"
        "  case m mod 5 of\n    0: Result := 1;\n    1: Result := 3;\n    2: begin Say('p', 'two'); Result := 2; end;\n"
        "    3: Result := 100 div z;\n  else\n    Result := 4;\n  end;\nend;\n"
        "function Deep(m: Integer): Integer;\nbegin\n"
        "  case m mod 4 of\n    0, 1: Result := Deep(m + 1) + 1;\n    2: begin Say('d', 'x'); Result := Deep(m + 2); end;\n"
        "  else\n    Result := Deep(m + 3) - 1;\n  end;\nend;\n"
        "function Walk(m, d: Integer): Integer;\nvar t: Integer;\nbegin\n  t := d * 3 + m;\n"
        "  if d <= 0 then Result := t\n  else\n    case (m + d) mod 4 of\n      0: Result := t;\n"
        "      1: Result := t + Walk(m + 2, d - 1);\n      2: begin Say('w', 'x'); Result := t * 2 + Walk(m, d - 1); end;\n"
        "    else\n      Result := Walk(m + 1, d - 1) - t + Walk(m + 3, d - 2);\n    end;\nend;\n"
        "begin\n  SetArrayLength(k, 2);\n  z := 7;\n  scene := 1;\n"
        "  for i := 0 to 40 do n := (n * 3 + Walk(i, 9)) mod 100003;\n  echo(IntToStr(n));\n"
        "  for i := 1 to 1500 do\n  begin\n"
        "    case scene of\n"
        "      1: begin Say('Aoi', 'one ' + IntToStr(i)); scene := Pick(i); end;\n"
        "      2: begin Say('', 'two'); Say('Ren', '\xC3\xA9'); scene := 4; end;\n"
        "      3:\n        case i mod 3 of\n"
        "          0: begin Say('Ren', 'three'); scene := 5; end;\n"
        "          1: scene := 2;\n        else\n          begin Say('Aoi', ''); scene := 1; end;\n        end;\n"
        "      4: begin Say('Aoi', 'four'); scene := 3; end;\n"
        "      5: begin n := n + Pick(i + 2); scene := 1; end;\n"
        "    end;\n  end;\n"
        "  echo(IntToStr(n) + ' ' + IntToStr(scene));\n";
    const std::string past = head + "  SetArrayLength(k, 1);\n  scene := 4;\n"
                                    "  for i := 1 to 10 do\n    case scene of\n      1: n := 0;\n      2: n := 1;\n"
                                    "      4: Say('Ren', 'end');\n    end;\n  echo('no');\nend.";
    const std::string zero = head + "  z := 0;\n  for i := 1 to 10 do\n    case i mod 4 of\n      0: n := 0;\n"
                                    "      1: n := 1;\n      3: n := Pick(3);\n    end;\n  echo('no');\nend.";
    const std::string deep = head + "  n := Deep(0);\n  echo('no');\nend.";
    const Case rows[] = {
        {"a case whose arms call, then an element past the end in a later label's arm", past.c_str(),
         "Out Of Range"},
        {"a case whose arms call, then a division by zero in a case of a function called from an arm",
         zero.c_str(), "divide by Zero"},
        {"a case whose arms call, then a recursion from its arms to the end of the stack", deep.c_str(),
         "Out Of Stack Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Texts built with IntToStr among their parts as arguments of calls in a loop (the hook
// runs before each IntToStr, as before any host routine): a hook that stops the run, pauses
// it, asks for the statement hook or drops the translations at one of those calls, at each
// of a run of counts; the run ends at the same place with the same output, globals and
// number of hooks on both paths.
TEST(Translation, HooksBeforeIntToStrInsideBuiltArgumentsAsThePlainInterpreter)
{
    const char* source =
        "var i, n, m: Integer; log: string;\n"
        "procedure Say(const name, text: string);\nvar line: AnsiString;\nbegin\n"
        "  line := name + ': ' + text;\n  n := n + Length(line);\n  if n mod 7 = 0 then log := text;\nend;\n"
        "begin\n  for i := 1 to 600 do\n  begin\n    m := m + 1;\n"
        "    Say('Aoi', 'day ' + IntToStr(i) + ' of ' + IntToStr(n mod 97) + '.');\n"
        "    m := m + 2;\n    Say('', 'Ending: ' + IntToStr(m) + ' points');\n    m := m + 3;\n  end;\n"
        "  echo(IntToStr(n) + ' ' + IntToStr(m) + ' ' + log);\nend.";
    struct End {
        std::vector<std::u16string> out;
        std::int32_t n = 0, m = 0;
        int hooks = 0;
        bool ok = false;
    };
    for (int what = 0; what < 4; ++what)
        for (int at = 700; at < 706; ++at) {
            SCOPED_TRACE(std::to_string(what) + " at " + std::to_string(at));
            End ends[2];
            for (bool translate : {false, true}) {
                EchoHost h(source);
                ASSERT_TRUE(h.ps.Compile());
                TPSDebugExec& e = h.ps.Exec();
                End& r = ends[translate];
                UsePlayerHook(h, translate, r.hooks);
                h.ps.OnLine = [&](TPSScript* s) {
                    if (++r.hooks != at)
                        return;
                    if (what == 0)
                        e.Stop();
                    else if (what == 1)
                        e.Pause();
                    else if (what == 2)
                        s->RequestLine();
                    else
                        e.SetTranslation(false);
                };
                r.ok = h.ps.Execute();
                r.out = h.out;
                r.n = PSRead<std::int32_t>(e.GetGlobalVar(1)->Data());
                r.m = PSRead<std::int32_t>(e.GetGlobalVar(2)->Data());
            }
            EXPECT_EQ(ends[1].ok, ends[0].ok);
            EXPECT_EQ(ends[1].out, ends[0].out);
            EXPECT_EQ(ends[1].n, ends[0].n);
            EXPECT_EQ(ends[1].m, ends[0].m);
            EXPECT_EQ(ends[1].hooks, ends[0].hooks);
            EXPECT_EQ(ends[0].out.empty(), what == 0);
        }
}

// Recursions that go down past the end of the stack's memory block and back up, again
// and again to other depths from other starting depths (the cells of a call, or only its
// callee's own, lie in the next block, and returns pop back across the boundary), then
// past the stack's limit: the same sums, and the same failure at the same place.
TEST(Translation, RecursionAcrossStackBlocksAsThePlainInterpreter)
{
    const Case rows[] = {
        {"recursions down and up across the stack's blocks, then past its limit",
         "function Down(n, k: Integer; var hits: Integer): Integer;\nvar a: array[0..9] of Integer; t: Integer;\n"
         "begin\n  hits := hits + 1;\n  a[n mod 10] := k;\n  t := n mod 7 + a[n mod 10];\n"
         "  if n <= 0 then\n    Result := t\n  else\n    Result := (Down(n - 1, k + 1, hits) + t) mod 100003;\nend;\n"
         "function Pad(m, n, k: Integer; var hits: Integer): Integer;\nbegin\n"
         "  if m > 0 then\n    Result := Pad(m - 1, n, k, hits)\n  else\n    Result := Down(n, k, hits);\nend;\n"
         "var i, s, hits: Integer;\nbegin\n  for i := 1 to 40 do\n"
         "    s := (s + Pad(i mod 17, (i * 397) mod 2900, i, hits)) mod 100003;\n"
         "  echo(IntToStr(s) + ' ' + IntToStr(hits));\n  echo(IntToStr(Down(100000, 0, hits)));\nend.",
         "Out Of Stack Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// The texts of raises as the handlers read them: ASCII and not (accented letters, a lone
// surrogate half), empty, given through a var parameter whose variable then changes in
// the handler, raised again (RaiseLastException, and a new raise built from
// ExceptionParam), in the same procedure and two frames up, through finally parts; the
// texts are checked as printed, and each row ends in a raise no handler takes, reported
// with its text at the same place on both paths.
TEST(Translation, RaiseTextsReadByHandlersAsThePlainInterpreter)
{
    const std::string head =
        "var i, n, fin: Integer; s, log: string;\n"
        "procedure Check(var t: string; k: Integer);\nbegin\n"
        "  if k mod 3 = 0 then RaiseException(erCustomError, t);\n"
        "  if k mod 3 = 1 then RaiseException(erCustomError, '\xC3\xA9t\xC3\xA9 ' + t);\n"
        "  if k mod 7 = 2 then RaiseException(erCustomError, '');\n"
        "  if k mod 11 = 5 then RaiseException(erCustomError, 'half ' + #$D800 + t);\nend;\n"
        "function Outer(k: Integer): Integer;\nbegin\n  Result := 0;\n  try\n    try\n"
        "      s := 'item' + IntToStr(k);\n      Check(s, k);\n      if k mod 3 = 0 then Result := 1;\n"
        "    except\n      s := s + '?';\n"
        "      if k mod 4 = 0 then RaiseException(erCustomError, ExceptionParam + '/' + s);\n"
        "      if k mod 5 = 0 then RaiseLastException;\n"
        "      Result := Length(ExceptionParam);\n      if k < 8 then echo('in ' + ExceptionParam);\n    end;\n"
        "  finally\n    fin := fin + 1;\n  end;\nend;\n"
        "begin\n  for i := 1 to 300 do\n  begin\n    try\n      n := n + Outer(i);\n    except\n"
        "      n := n + Length(ExceptionParam);\n      if i < 16 then echo('up ' + ExceptionParam);\n    end;\n  end;\n"
        "  echo(IntToStr(n) + ' ' + IntToStr(fin));\n";
    const std::string ascii = head + "  s := 'last';\n  Check(s, 3);\n  echo('no');\nend.";
    const std::string accented = head + "  n := Outer(304);\n  echo('no');\nend.";
    // (The half surrogate pair reaches the caller's handler as the replacement character.)
    const std::vector<std::u16string> start = {
        u"in \u00E9t\u00E9 item1", u"in ", u"in item3", u"up \u00E9t\u00E9 item4/item4?",
        u"up half \uFFFDitem5", u"in item6", u"in \u00E9t\u00E9 item7", u"up \u00E9t\u00E9 item10",
        u"up item12/item12?", u"up item15", u"2314 300"};
    const Case rows[] = {
        {"raise texts read by handlers, then an ASCII one no handler takes", ascii.c_str(), "last"},
        {"raise texts read by handlers, then an accented one raised again to the end", accented.c_str(),
         "\xC3\xA9t\xC3\xA9 item304/item304?"},
    };
    for (const Case& c : rows) {
        SCOPED_TRACE(c.name);
        ExpectAlikeUnderEveryHook(c.source, c.error, [&](const Outcome& plain, Hook) {
            EXPECT_EQ(plain.out, start);
        });
        ExpectAlikeWithoutListener(c.source, c.error);
    }
}

// Raises caught 1, 2 and 5 frames up, and over a thousand up (the dead frames then lie in
// several of the stack's memory blocks), where each dead frame holds texts of both widths,
// a record with a text and a variant, a variant, a dynamic array of texts and var
// parameters; some calls return without a raise. The handlers read the texts; the sums,
// the texts and the end (a raise no handler takes, from near and from far down) are the
// same on both paths.
TEST(Translation, RaisesLeavingFramesWithManagedCellsAsThePlainInterpreter)
{
    const std::string head =
        "type TRec = record name: string; n: Integer; v: Variant; end;\n"
        "var i, up, total, caught: Integer;\n"
        "procedure Level(depth, k: Integer; var acc: Integer; const tag: string);\n"
        "var t: string; r: TRec; v: Variant; a: array of string; w: WideString;\nbegin\n"
        "  t := tag + IntToStr(depth mod 10);\n  r.name := t + '!';\n  r.n := depth;\n  r.v := t;\n"
        "  if depth mod 2 = 0 then v := t else v := depth * 2;\n"
        "  SetArrayLength(a, 3);\n  a[0] := t;\n  a[2] := r.name;\n  w := t;\n"
        "  acc := (acc + Length(a[2]) + r.n) mod 100003;\n"
        "  if depth <= 0 then\n  begin\n"
        "    if k mod 4 <> 3 then RaiseException(erCustomError, 'at ' + Copy(a[0], 1, 12) + ' ' + Copy(w, 1, 3));\n"
        "    acc := acc + 1;\n  end\n  else\n    Level(depth - 1, k, acc, Copy(t, 1, 20));\nend;\n"
        "function Catch(up, k: Integer): Integer;\nvar s: string; n: Integer;\nbegin\n"
        "  n := 0;\n  s := 'c' + IntToStr(k);\n  try\n    Level(up - 1, k, n, s);\n  except\n"
        "    n := n + Length(ExceptionParam);\n    caught := caught + 1;\n"
        "    if k < 10 then echo(IntToStr(up) + ' ' + ExceptionParam);\n  end;\n  Result := n;\nend;\n"
        "begin\n  for i := 1 to 240 do\n  begin\n"
        "    if i mod 3 = 0 then up := 1 else if i mod 3 = 1 then up := 2 else up := 5;\n"
        "    if i mod 40 = 0 then up := 1000 + i;\n"
        "    total := (total + Catch(up, i)) mod 100003;\n  end;\n"
        "  echo(IntToStr(total) + ' ' + IntToStr(caught));\n";
    const std::string near = head + "  Level(4, 1, total, 'end');\n  echo('no');\nend.";
    const std::string far = head + "  Level(1300, 2, total, 'far');\n  echo('no');\nend.";
    const Case rows[] = {
        {"raises leaving frames with managed cells, then one no handler takes five frames down", near.c_str(),
         "at end"},
        {"raises leaving frames with managed cells, then one no handler takes far down", far.c_str(), "at far"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// Calls from the same place again and again into callees whose later blocks (past the first)
// read their parameters and variables, between calls into the same callees from other depths
// (other call sites, recursion, mutual recursion), var parameters that go to other variables
// on alternate calls through the same call, and raises inside a callee: the same output, and
// each row's failure at the same place on both paths.
TEST(Translation, CallsRepeatedFromOnePlaceAndOtherDepthsAsThePlainInterpreter)
{
    const Case rows[] = {
        {"a callee's later blocks read its parameters and variables, called from one place and "
         "from a deeper one in turn, then a division by zero in them",
         "var i, s: Integer;\n"
         "function Sq(k: Integer): Integer;\nbegin\n  Result := k * k mod 13;\nend;\n"
         "function Mix(a, b: Integer): Integer;\nvar t, u: Integer;\nbegin\n  t := a * 3 + Sq(b) + b;\n"
         "  if t mod 2 = 0 then\n    u := t div 2\n  else\n    u := t * 3 + 1;\n"
         "  while u > 100 do\n    u := u - a;\n  Result := u + b div (a - 7);\nend;\n"
         "function Deeper(k, m: Integer): Integer;\nvar pad: array[0..5] of Integer;\nbegin\n"
         "  pad[k mod 6] := m;\n  Result := Mix(k, m) + pad[k mod 6];\nend;\n"
         "begin\n  for i := 1 to 300 do\n  begin\n    s := (s + Mix(i mod 9 + 8, i)) mod 100003;\n"
         "    if i mod 3 = 0 then\n      s := (s + Deeper(i mod 5 + 8, i)) mod 100003;\n  end;\n"
         "  echo(IntToStr(s));\n  s := Mix(7, 1);\n  echo('no');\nend.",
         "divide by Zero"},
        {"var parameters to other variables on alternate calls through the same call and from "
         "two calls at the same place, and to variables of a recursion's frames, then a division "
         "by zero in the callee",
         "var i, a, b, s: Integer;\n"
         "function Sq(k: Integer): Integer;\nbegin\n  Result := k * k mod 13;\nend;\n"
         "procedure Add(var x: Integer; k: Integer);\nvar t: Integer;\nbegin\n  t := Sq(k);\n"
         "  if t > 1 then\n    x := x + t * k div (k - 999)\n  else\n    x := x - k;\nend;\n"
         "procedure Via(var y: Integer; k: Integer);\nbegin\n  Add(y, k);\nend;\n"
         "procedure Rec(d: Integer);\nvar loc: Integer;\nbegin\n  loc := d;\n  Add(loc, d);\n"
         "  if d > 0 then\n    Rec(d - 1);\n  s := s + loc;\nend;\n"
         "begin\n  for i := 1 to 400 do\n    if i mod 2 = 0 then\n      Via(a, i)\n    else\n      Via(b, i);\n"
         "  for i := 1 to 300 do\n    if i mod 3 = 0 then\n      Add(a, i)\n    else\n      Add(b, i);\n"
         "  for i := 1 to 8 do\n    Rec(i);\n"
         "  echo(IntToStr(a) + ' ' + IntToStr(b) + ' ' + IntToStr(s));\n  Via(a, 999);\n  echo('no');\nend.",
         "divide by Zero"},
        {"mutual recursion to other depths from one place, the callees' later blocks reading their "
         "parameters and variables, then a division by zero at the bottom of one",
         "var i, s: Integer;\n"
         "procedure POd(n, k: Integer); forward;\n"
         "procedure PEv(n, k: Integer);\nvar t: Integer;\nbegin\n  t := n mod 3 + k;\n"
         "  if n <= 0 then\n    s := s + 1000 div k\n  else\n  begin\n    POd(n - 1, k);\n"
         "    s := (s + t * n) mod 100003;\n  end;\nend;\n"
         "procedure POd(n, k: Integer);\nvar t: Integer;\nbegin\n  t := n mod 4 + k mod 3;\n"
         "  if n <= 0 then\n    s := s + t\n  else\n  begin\n    PEv(n - 1, k);\n"
         "    s := (s - t) mod 100003;\n  end;\nend;\n"
         "function Od(n, k: Integer): Integer; forward;\n"
         "function Ev(n, k: Integer): Integer;\nvar t: Integer;\nbegin\n  t := n mod 3;\n"
         "  if n <= 0 then\n    Result := 1000 div k\n  else\n    Result := Od(n - 1, k) + t * n;\nend;\n"
         "function Od(n, k: Integer): Integer;\nvar t: Integer;\nbegin\n  t := n mod 4 + k mod 3;\n"
         "  if n <= 0 then\n    Result := t\n  else\n    Result := Ev(n - 1, k) - t;\nend;\n"
         "begin\n  for i := 1 to 300 do\n  begin\n    PEv(i mod 23, i);\n"
         "    s := (s + Ev(i mod 19, i)) mod 100003;\n  end;\n"
         "  echo(IntToStr(s));\n  PEv(26, 0);\n  echo('no');\nend.",
         "divide by Zero"},
        {"a raise inside a callee called from one place, taken by the caller's handler, then one no "
         "handler takes",
         "var i, s, hits: Integer;\n"
         "function Sq(k: Integer): Integer;\nbegin\n  Result := k * k mod 13;\nend;\n"
         "function Pick(a: Integer; var h: Integer): Integer;\nvar t: Integer;\nbegin\n  t := a mod 7;\n"
         "  if t = 3 then\n  begin\n    h := h + 1;\n    RaiseException(erCustomError, 'three ' + IntToStr(a));\n"
         "  end;\n  Result := Sq(t) + t * a + h;\nend;\n"
         "begin\n  for i := 1 to 300 do\n    try\n      s := (s + Pick(i, hits)) mod 100003;\n"
         "    except\n      s := s + 1;\n    end;\n"
         "  echo(IntToStr(s) + ' ' + IntToStr(hits));\n  s := Pick(10, hits);\n  echo('no');\nend.",
         "three 10"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// A recursion's blocks are addressed from the frame's base once placed anew a few times,
// where every operation on a frame cell has a based form; its other blocks stay placed.
// Recursions with both kinds, with numbers of each size, loops, var parameters naming
// places of every kind and Int64 results, must end as on the plain interpreter.
TEST(Translation, RecursionBlocksAddressedFromTheFrameAsThePlainInterpreter)
{
    const Case rows[] = {
        {"bytes, doubles and a loop's counter in a recursion's frames, read after both calls, then a zero divisor",
         "var i, s, d: Integer;\n"
         "function Walk(n: Integer): Integer;\nvar j, acc: Integer; f: Double; b: Boolean;\nbegin\n"
         "  acc := 0;\n  for j := 1 to n mod 5 do\n    acc := acc + j;\n  f := n * 0.5;\n  b := n mod 2 = 0;\n"
         "  if n < 2 then\n    Result := 100 div (n + d)\n  else\n  begin\n    Result := Walk(n - 1) + Walk(n - 2) + acc;\n"
         "    if b then Result := Result + Round(f);\n  end;\nend;\n"
         "begin\n  d := 1;\n  for i := 0 to 16 do s := (s + Walk(i)) mod 100003;\n  echo(IntToStr(s));\n"
         "  d := -1;\n  echo(IntToStr(Walk(13)));\nend.",
         "divide by Zero"},
        {"a var parameter naming a global and the caller's local by turns down a recursion, then past the end",
         "var a: array of Integer;\n    i, g: Integer;\n"
         "procedure Go(n: Integer; var t: Integer);\nvar mine: Integer;\nbegin\n  t := t + a[n mod 2];\n"
         "  if n > 0 then\n  begin\n    mine := n;\n    if n mod 3 = 0 then Go(n - 1, g) else Go(n - 1, mine);\n"
         "    t := t + mine;\n  end;\nend;\n"
         "begin\n  SetArrayLength(a, 2);\n  a[0] := 1;\n  a[1] := 2;\n"
         "  for i := 0 to 30 do Go(i mod 17, g);\n  echo(IntToStr(g));\n"
         "  SetArrayLength(a, 1);\n  Go(9, g);\n  echo('no');\nend.",
         "Out Of Range"},
        {"an Int64 result built down a recursion and a counter stepped after each call, then the stack's end",
         "var i: Integer; s: Int64;\n"
         "function Sum(n: Integer): Int64;\nvar k: Integer;\nbegin\n  k := 0;\n"
         "  if n <= 0 then\n    Result := 1\n  else\n  begin\n    Result := Sum(n - 1) * 3 + n;\n    Inc(k);\n"
         "    Result := Result + k;\n  end;\nend;\n"
         "begin\n  for i := 0 to 40 do s := (s + Sum(i mod 20)) mod 1000003;\n  echo(IntToStr(s));\n"
         "  echo(IntToStr(Sum(100000000)));\nend.",
         "Out Of Stack Range"},
        {"a sum made after a recursive call from the call's result cell, entered by two calls by turns, down "
         "past the stack's first chunks, then a zero divisor at the bottom",
         "var i, s, d: Integer;\n"
         "function Leaf(n: Integer): Integer;\nbegin\n  Result := n mod 7;\nend;\n"
         "function Deep(n: Integer): Integer;\nbegin\n  if n <= 0 then\n    Result := 10 div d\n"
         "  else if n mod 3 = 0 then\n    Result := Leaf(n) + Deep(n - 1)\n"
         "  else\n    Result := (Leaf(n) * 2 - Deep(n - 1)) mod 1000;\nend;\n"
         "begin\n  d := 1;\n  for i := 0 to 40 do s := (s + Deep(i * 97)) mod 100003;\n  echo(IntToStr(s));\n"
         "  d := 0;\n  echo(IntToStr(Deep(3000)));\nend.",
         "divide by Zero"},
        {"two functions calling each other, the result's reference handed down by each in turn, then past an "
         "array's end",
         "var a: array of Integer;\n    i, s: Integer;\n"
         "function Odd1(n: Integer): Integer; forward;\n"
         "function Even1(n: Integer): Integer;\nbegin\n  if n <= 0 then\n    Result := a[0]\n"
         "  else\n    Result := Odd1(n - 1) + Odd1(n - 2) + 1;\nend;\n"
         "function Odd1(n: Integer): Integer;\nbegin\n  if n <= 0 then\n    Result := a[1]\n"
         "  else\n    Result := Even1(n - 1) * 2 - Even1(n - 2);\nend;\n"
         "begin\n  SetArrayLength(a, 2);\n  a[0] := 3;\n  a[1] := 5;\n"
         "  for i := 0 to 18 do s := (s + Even1(i) + Odd1(i)) mod 100003;\n  echo(IntToStr(s));\n"
         "  SetArrayLength(a, 1);\n  echo(IntToStr(Even1(12)));\nend.",
         "Out Of Range"},
        {"a recursion whose frames six calls make by turns, more than a block keeps proofs for, then past an "
         "array's end",
         "var a: array of Integer;\n    i, s: Integer;\n"
         "function Walk(n: Integer): Integer;\nbegin\n  if n <= 0 then\n    Result := a[0]\n"
         "  else case n mod 5 of\n    0: Result := Walk(n - 1) + 1;\n    1: Result := Walk(n - 2) + 2;\n"
         "    2: Result := Walk(n - 1) * 2 mod 1000;\n    3: Result := Walk(n - 3) + Walk(n - 1);\n"
         "  else\n    Result := Walk(n - 1) - 3;\n  end;\nend;\n"
         "begin\n  SetArrayLength(a, 1);\n  a[0] := 7;\n"
         "  for i := 0 to 120 do s := (s + Walk(i mod 30)) mod 100003;\n  echo(IntToStr(s));\n"
         "  SetArrayLength(a, 0);\n  echo(IntToStr(Walk(30)));\nend.",
         "Out Of Range"},
        {"a case over the argument and an if with both arms in a recursion's first block (a switch table and "
         "jumps inside a block read from the frame's base), then the stack's end",
         "var i, s: Integer;\n"
         "function F(n: Integer): Integer;\nvar t: Integer;\nbegin\n  case n mod 6 of\n    0: t := n * 2;\n"
         "    1: t := n - 1;\n    2: t := n + 3;\n    3: t := n * 3;\n    4: t := n - 7;\n  else\n    t := n * 5;\n"
         "  end;\n  if n mod 5 > 2 then t := t * 2 else t := t - 1;\n"
         "  if n <= 0 then\n    Result := t\n  else\n    Result := (F(n - 1) + t) mod 100003;\nend;\n"
         "begin\n  for i := 0 to 200 do s := (s + F(i mod 40)) mod 100003;\n  echo(IntToStr(s));\n"
         "  echo(IntToStr(F(100000000)));\nend.",
         "Out Of Stack Range"},
    };
    for (const Case& c : rows)
        ExpectRowAlike(c);
}

// ---- errors pending in finally parts, and where they are reported ----------------------

// A break, continue or exit that leaves a finally part while an error is pending takes
// the error on from there (the jump is dropped), so the handler around the call takes it;
// it stayed pending, unseen, until the end of some later try part.
TEST(Translation, JumpsOutOfFinallyPartsWithAnErrorPendingAsThePlainInterpreter)
{
    // P(m) raises in round m of its loop of four; the jump leaves the finally part in
    // round 2, after the raise (m = 1, 2) or before it (m = 0, 3, 4).
    auto program = [](const std::string& statement) {
        return "var i, z, n, caught: Integer;\n"
               "procedure P(m: Integer);\nvar j, k: Integer;\nbegin\n  for j := 1 to 4 do\n" +
               statement +
               "  n := n + 100;\nend;\n"
               "procedure Q;\nbegin\n  try\n    n := n + 1;\n  finally\n    n := n + 2;\n  end;\nend;\n"
               "begin\n  for i := 1 to 300 do\n  begin\n    try\n      P(i mod 5);\n    except\n"
               "      caught := caught + 1;\n    end;\n    Q;\n  end;\n  echo(IntToStr(n) + ' ' + IntToStr(caught));\nend.";
    };
    const std::string tryPart = "    try\n      n := n + j;\n      if j = m then k := 10 div z;\n";
    // What the last line says: n, and the errors the caller's handler took.
    const std::string rows[][3] = {
        {"break",
         program(tryPart + "    finally\n      if j = 2 then break;\n    end;\n"),
         "19680 120"},
        {"continue",
         program(tryPart + "    finally\n      if j = 2 then continue;\n      n := n + 10;\n    end;\n"),
         "14700 240"},
        {"exit",
         program(tryPart + "    finally\n      if j = 2 then exit;\n    end;\n"),
         "1680 120"},
        // The error reaches the caller through every frame the jump leaves, the one of a
        // statement inside the finally part (whose handler is not around the raise) too.
        {"break out of a try statement inside the finally part",
         program(tryPart + "    finally\n      try\n        if j = 2 then break;\n      except\n        n := n + 1000;\n"
                 "      end;\n    end;\n"),
         "19680 120"},
        // An except part after the finally part of the same statement takes the error, and
        // the loop goes on after the statement.
        {"break out of a finally part followed by an except part",
         program(tryPart + "    finally\n      if j = 2 then break;\n    except\n      n := n + 1000;\n    end;\n"),
         "152220 0"},
        // From the finally part that follows an except part: an error raised in the except
        // part goes on to the caller.
        {"continue out of the finally part after an except part",
         program("    try\n      if j = m then k := 10 div z;\n    except\n"
                 "      k := 20 div z;\n    finally\n      n := n + j;\n      if j = 2 then continue;\n    end;\n"),
         "8700 240"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r[0]);
        const std::vector<std::u16string> out{vesk::ps::Utf8ToUtf16(r[2])};
        ExpectAlikeUnderEveryHook(r[1], "", [&](const Outcome& plain, Hook) {
            EXPECT_EQ(plain.error, "");
            EXPECT_EQ(plain.out, out);
        });
        ExpectAlikeWithoutListener(r[1], "");
    }
}

// Runs Check(translate, hook) for each path under each hook mode.
void OnEveryPathAndHook(const std::function<void(bool, Hook)>& Check)
{
    for (bool translate : {false, true})
        for (Hook hook : {Hook::None, Hook::Every, Hook::Statements}) {
            SCOPED_TRACE(std::to_string(translate) + " " + std::to_string(static_cast<int>(hook)));
            Check(translate, hook);
        }
}

// A compiled host set to run on one path under one hook mode.
bool CompileFor(EchoHost& h, bool translate, Hook hook)
{
    if (!h.ps.Compile())
        return false;
    h.ps.Exec().SetTranslation(translate);
    if (hook != Hook::None)
        h.ps.OnLine = [](TPSScript*) {};
    h.ps.OnLineAtStatements = hook == Hook::Statements;
    return true;
}

// Row and column of an error no handler takes, on each path under each hook mode.
void ExpectErrorAt(const std::string& source, const char* error, std::uint32_t row, std::uint32_t col)
{
    OnEveryPathAndHook([&](bool translate, Hook hook) {
        EchoHost h(source);
        ASSERT_TRUE(CompileFor(h, translate, hook));
        EXPECT_FALSE(h.ps.Execute());
        EXPECT_EQ(h.ps.ExecErrorToString(), error);
        EXPECT_EQ(h.ps.ExecErrorRow(), row);
        EXPECT_EQ(h.ps.ExecErrorCol(), col);
    });
}

// An error no handler takes is reported where it was raised, at the same byte position
// as ever, whatever finally parts it ran on its way out.
TEST(Translation, ErrorsThroughFinallyPartsReportedWhereRaised)
{
    struct Row {
        const char* name;
        const char* source;
        std::uint32_t row, col;
    };
    const Row rows[] = {
        {"the end of a finally part",
         "var i, z, k, n: Integer;\n"
         "procedure Work(d: Integer);\nbegin\n  try\n    n := n + 1;\n    k := 100 div d;\n  finally\n"
         "    n := n + 2;\n    n := n + 3;\n  end;\nend;\n"
         "begin\n  z := 1;\n  for i := 1 to 300 do\n    Work(z);\n  echo(IntToStr(n));\n  z := 0;\n  Work(z);\nend.",
         6, 5},
        {"finally parts of two procedures and the second one after an except part",
         "var i, z, k, n: Integer;\n"
         "procedure Inner(d: Integer);\nbegin\n  try\n    n := n + 1;\n  finally\n    k := 100 div d;\n"
         "    n := n + 2;\n  end;\nend;\n"
         "procedure Outer(d: Integer);\nbegin\n  try\n    Inner(d);\n  except\n    k := 1 div d;\n  finally\n"
         "    n := n + 3;\n  end;\nend;\n"
         "begin\n  z := 1;\n  for i := 1 to 300 do\n    Outer(z);\n  echo(IntToStr(n));\n  z := 0;\n  Outer(z);\nend.",
         16, 5},
        {"a break out of a finally part, with a try statement after the call",
         "var i, z, k, n: Integer;\n"
         "procedure Work(d: Integer);\nvar j: Integer;\nbegin\n  for j := 1 to 3 do\n    try\n"
         "      if j = 2 then k := 100 div d;\n    finally\n      n := n + 2;\n      if j = 2 then break;\n"
         "    end;\nend;\n"
         "begin\n  z := 1;\n  for i := 1 to 300 do\n    Work(z);\n  echo(IntToStr(n));\n  z := 0;\n  Work(z);\n"
         "  try\n    n := 0;\n  finally\n    n := 1;\n  end;\nend.",
         7, 21},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ExpectRowAlike({r.name, r.source, "divide by Zero"});
        ExpectErrorAt(r.source, "divide by Zero", r.row, r.col);
    }
}

// The value stack's memory that a deep recursion took is given back once its frames are
// gone: a text grows as far after the recursion as without it, within the same memory
// budget (which the recursion's frames would fill).
TEST(Translation, DeepRecursionLeavesTheMemoryBudgetAsItFoundIt)
{
    if (vesk::ps::PSHeapInUse() == 0)
        GTEST_SKIP() << "the heap in use cannot be read here";
    auto longest = [](int depth, bool translate, Hook hook) {
        EchoHost h("var s: string; n: Integer;\n"
                   "function Deep(d: Integer): Integer;\nbegin\n"
                   "  if d = 0 then Result := 0 else Result := Deep(d - 1) + 1;\nend;\n"
                   "begin\n  n := Deep(" + std::to_string(depth) + ");\n  s := 'x';\n  try\n"
                   "    while True do s := s + s;\n  except\n    echo(IntToStr(n) + ' ' + IntToStr(Length(s)));\n"
                   "  end;\nend.");
        EXPECT_TRUE(CompileFor(h, translate, hook));
        h.ps.Exec().SetMemoryBudget(std::uint64_t{8} << 20);
        EXPECT_TRUE(h.ps.Execute()) << h.ps.ExecErrorToString();
        return h.out.empty() ? std::string() : vesk::ps::Utf16ToUtf8(h.out[0]);
    };
    const int depth = 100000;
    OnEveryPathAndHook([&](bool translate, Hook hook) {
        const std::string plain = longest(0, translate, hook);
        EXPECT_EQ(longest(depth, translate, hook), std::to_string(depth) + plain.substr(1));
    });
}

// ---- A function's result, Ord of a character and an Int64 index, on both paths ----

namespace {

struct PrintingCase {
    const char* name;
    const char* source;
    const char* error; // expected start of the error text, "" for a clean run
    std::vector<std::u16string> out;
};

// Each row alike on both paths under every hook mode and with no listener, printing what
// the language's rules give.
void ExpectRowsAlikePrinting(std::initializer_list<PrintingCase> rows)
{
    for (const PrintingCase& c : rows) {
        SCOPED_TRACE(c.name);
        ExpectAlikeUnderEveryHook(c.source, c.error, [&](const Outcome& plain, Hook) { EXPECT_EQ(plain.out, c.out); });
        EXPECT_EQ(ExpectAlikeWithoutListener(c.source, c.error).out, c.out);
    }
}

} // namespace

// A function whose result is assigned to a variable it reads (a global, an element, a
// var parameter, a field) sees the variable as it was before the assignment, whether the
// call is the whole value or an operand written after the destination's first part.
TEST(Translation, FunctionResultsStoredOnceComputedAsThePlainInterpreter)
{
    ExpectRowsAlikePrinting({
        {"results assigned to what the function reads: a global, an element, a var parameter, a field, "
         "after a left operand",
         "type TRec = record n: Integer; s: string; end;\n"
         "var items, arr: array of Integer; total, k: Integer; name: string; r: TRec;\n"
         "function Sum: Integer;\nvar j: Integer;\nbegin\n  Result := 0;\n"
         "  for j := 0 to GetArrayLength(items) - 1 do Result := Result + items[j];\n"
         "  if total > Result then Result := total;\nend;\n"
         "function Greeting: string;\nbegin\n  Result := 'Hello, ';\n  Result := Result + name;\nend;\n"
         "function Bump(x: Integer): Integer;\nbegin\n  Result := 1;\n  Result := Result + arr[0] + x;\nend;\n"
         "function Field: Integer;\nbegin\n  Result := 3;\n  Result := Result * r.n;\nend;\n"
         "procedure Into(var t: Integer);\nbegin\n  t := Sum;\nend;\n"
         "function Twice: Integer;\nbegin\n  Result := 0;\n  Result := Sum * 2;\nend;\n"
         "function Incr(var x: Integer): Integer;\nbegin\n  Result := 1;\n  Result := Result + x;\n  x := x + 100;\nend;\n"
         "procedure Local;\nvar mine: Integer;\nbegin\n  mine := 10;\n  mine := Incr(mine);\n"
         "  if k = 300 then echo(IntToStr(mine));\nend;\n"
         "procedure Alias(var x: Integer);\nbegin\n  total := Incr(x);\nend;\n"
         "var fn: function: Integer;\n"
         "begin\n  SetArrayLength(items, 3);\n  SetArrayLength(arr, 1);\n  fn := @Sum;\n  for k := 1 to 300 do\n  begin\n"
         "    items[0] := 1;\n    items[1] := 2;\n    items[2] := 3;\n"
         "    total := 10;\n    total := Sum;\n    if k = 300 then echo(IntToStr(total));\n"
         "    name := 'Ann';\n    name := Greeting;\n    if k = 300 then echo(name);\n"
         "    name := 'Ann';\n    name := '<' + Greeting;\n    if k = 300 then echo(name);\n"
         "    items[1] := 100;\n    items[1] := Sum;\n    if k = 300 then echo(IntToStr(items[1]));\n"
         "    items[1] := 2;\n    arr[0] := 7;\n    arr[0] := Bump(arr[0]);\n    if k = 300 then echo(IntToStr(arr[0]));\n"
         "    total := 10;\n    total := 0 + Sum;\n    if k = 300 then echo(IntToStr(total));\n"
         "    total := 10;\n    total := Sum + 0;\n    if k = 300 then echo(IntToStr(total));\n"
         "    total := 10;\n    Into(total);\n    if k = 300 then echo(IntToStr(total));\n"
         "    r.n := 5;\n    r.n := Field;\n    if k = 300 then echo(IntToStr(r.n));\n"
         "    total := 10;\n    total := Twice;\n    if k = 300 then echo(IntToStr(total));\n"
         "    total := 10;\n    total := fn();\n    if k = 300 then echo(IntToStr(total));\n"
         "    Local;\n    total := 10;\n    Alias(total);\n    if k = 300 then echo(IntToStr(total));\n  end;\nend.",
         "",
         {u"10", u"Hello, Ann", u"<Hello, Ann", u"104", u"15", u"10", u"10", u"10", u"15", u"20", u"10", u"11", u"11"}},
    });
}

// Ord of a Char or a WideChar gives the character's code wherever it is stored: a Double,
// a Variant (an integer there), a Double parameter, the left operand of a floating
// operation.
TEST(Translation, OrdOfCharactersIntoDoublesAndVariantsAsThePlainInterpreter)
{
    ExpectRowsAlikePrinting({
        {"Ord of a Char and a WideChar into a Double, alone and as the left operand of a floating operation",
         "var c: Char; w: WideChar; d, e: Double; k: Integer;\nbegin\n  for k := 1 to 300 do\n  begin\n"
         "    c := Chr(64 + k mod 3);\n    w := c;\n    d := Ord(c) + 0.5;\n    e := Ord(w);\n    e := e + Ord(w) * 0.25;\n"
         "    if k = 300 then echo(IntToStr(Round(d * 2)) + ' ' + IntToStr(Round(e)));\n  end;\nend.",
         "", {u"129 80"}},
        {"Ord of a Char into a Variant, then the Variant in a sum",
         "var c: Char; v: Variant; s: string; k: Integer;\nbegin\n  for k := 1 to 300 do\n  begin\n"
         "    c := Chr(65 + k mod 3);\n    v := Ord(c);\n    s := v;\n    v := v + 1;\n"
         "    if k = 299 then echo(s + ' ' + IntToStr(v));\n  end;\nend.",
         "", {u"67 68"}},
        {"Ord of a WideChar passed to a Double parameter",
         "var w: WideChar; k: Integer; t: Double;\n"
         "function Half(x: Double): Double;\nbegin\n  Result := x / 2;\nend;\n"
         "begin\n  for k := 1 to 300 do\n  begin\n    w := Chr(65 + k mod 2);\n    t := t + Half(Ord(w));\n  end;\n"
         "  echo(IntToStr(Round(t)));\nend.",
         "", {u"9825"}},
    });
}

// An Int64 variable (or expression) indexes an array as any integer does, its range
// checked whole: past 32 bits it is out of range, never an element 2^32 lower.
TEST(Translation, Int64IndexesAsThePlainInterpreter)
{
    ExpectRowsAlikePrinting({
        {"an Int64 variable and var parameter index a dynamic array, then an index past 32 bits",
         "var a: array of Integer; i: Int64; k, n: Integer;\n"
         "procedure Add(var j: Int64);\nbegin\n  a[j] := a[j] + 1;\nend;\n"
         "begin\n  SetArrayLength(a, 5);\n  for k := 1 to 300 do\n  begin\n    i := k mod 5;\n"
         "    a[i] := a[i] + k;\n    Add(i);\n    n := n + a[i];\n  end;\n  echo(IntToStr(n));\n"
         "  i := 4294967296;\n  n := a[i];\n  echo('no');\nend.",
         "Out Of Range", {u"936350"}},
        {"an Int64 expression indexes a dynamic array, then one past 32 bits",
         "var a: array of Integer; i: Int64; k, n: Integer;\n"
         "begin\n  SetArrayLength(a, 5);\n  for k := 1 to 300 do\n  begin\n    i := k mod 5;\n"
         "    a[i + 0] := a[i * 1] + k;\n    n := n + a[i + 0];\n  end;\n  echo(IntToStr(n));\n"
         "  i := 4294967296;\n  n := a[i + 0];\n  echo('no');\nend.",
         "Out Of Range", {u"927200"}},
        {"an Int64 variable indexes static arrays from 0 and from 1, then one past 32 bits",
         "var s0: array[0..4] of Integer; s1: array[1..5] of Integer; i: Int64; k, n: Integer;\n"
         "begin\n  for k := 1 to 300 do\n  begin\n    i := k mod 5;\n"
         "    s0[i] := s0[i] + k;\n    s1[i + 1] := s1[i + 1] + 2;\n    n := n + s0[i] + s1[i + 1];\n  end;\n"
         "  echo(IntToStr(n));\n  i := 4294967297;\n  n := s1[i];\n  echo('no');\nend.",
         "Out Of Range", {u"945500"}},
    });
}
