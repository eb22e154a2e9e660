/*
 * Runs small script programs through RunEcho and compares what they echo with fixed expected
 * lines, covering the string, number, array, set, variant and exception built-ins. Each test hands
 * a table of rows to RunTable, which runs every row as a program of its own, so no script variable
 * carries over from one row to the next. A row is matched on its echoed lines and on its run-time
 * error text together. The checks are non-fatal, so one failing row does not hide those after it,
 * and the program's source is printed with a failure to identify the row.
 */
#include <gtest/gtest.h>

#include "host_fixture.h"

using vesk::test::RunEcho;

namespace {

struct Case {
    // Held as a bare pointer, so text built at run time has to outlive the RunTable call; literals
    // do so anyway.
    const char* program; // a whole program; echo() prints a string
    // One entry per echo() call, in call order. For a row that ends in an error this is the output
    // produced before it, so an empty list also asserts that nothing was echoed first.
    std::vector<std::string> expected;
    // Left out in rows that must succeed; the empty default is what selects the no-error check in
    // RunTable.
    const char* error = ""; // start of the run-time error text, when one is expected
};

void RunTable(const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        // Fresh for each row, so an error text from an earlier program cannot satisfy or spoil
        // this one.
        std::string err;
        const auto got = RunEcho(c.program, &err);
        if (*c.error) {
            // rfind with start 0 can match only at position 0, which makes this a prefix test. A
            // row with "Out of string range" accepts "run: Out of string range" followed by any
            // further detail, but not the same words later in the text.
            EXPECT_EQ(err.rfind(std::string("run: ") + c.error, 0), 0u) << c.program << "\n" << err;
        } else {
            EXPECT_EQ(err, "") << c.program;
        }
        // Compared in both cases, so a row expecting an error still fails if its echoed lines
        // differ.
        EXPECT_EQ(got, c.expected) << c.program;
    }
}

// Mostly edge positions and counts. Copy takes start 0 as 1 without shortening the count, so
// Copy('abcdef', 0, 2) is "ab", while a negative count gives an empty text. Delete at 0 changes
// nothing, yet Insert at 0 puts the text in front and Insert past the end appends. Indexing is
// strict instead: s[0] and s[4] of a three-character text are run-time errors.
TEST(Builtins, Strings)
{
    // Rows that reuse s depend on their order: "abcdef" loses three characters from 2 to give
    // "aef", gains XY at 2 to give "aXYef", then Z at the end, and Delete(s, 5, 99) cuts "aXYefZ"
    // back to "aXYe".
    RunTable({
        {"var s: string; begin s := '7'; echo(PadL('abc', 2)); echo(PadL('abc', 5)); echo(PadZ(s, 3)); echo(PadR('ab', 4) + '|'); end.",
         {"abc", "  abc", "007", "ab  |"}},
        {"begin echo(Copy('abcdef', 0, 2)); echo(Copy('abc', 2, -1)); echo(Copy('abc', 5, 1)); "
         "echo(Copy('abc', 2, 99)); end.",
         {"ab", "", "", "bc"}},
        {"begin echo(IntToStr(Pos('', 'abc'))); echo(IntToStr(Pos('cd', 'abcdcd'))); "
         "echo(IntToStr(Pos('abcd', 'abc'))); end.",
         {"0", "3", "0"}},
        // An 8-bit Sub counts in the bytes of a UTF-16 text's UTF-8 form: 4 for a pair of
        // surrogate halves, 3 for a lone half.
        {"var s, t: string; begin s := 'x\xf0\x9f\x98\x80" "ab' + #$DC00 + 'cd'; t := #$D83D; t := t + #$DE00 + 'ab'; "
         "echo(IntToStr(Pos('ab', s))); echo(IntToStr(Pos('b' + 'c', s))); echo(IntToStr(Pos('cd', s))); "
         "echo(IntToStr(Pos('\xf0\x9f\x98\x80', s))); echo(IntToStr(Pos('b', Copy(s, 2, 9)))); "
         "echo(IntToStr(Pos('ab', t))); echo(IntToStr(Pos(#10, s))); end.",
         {"6", "0", "11", "2", "6", "5", "0"}},
        {"begin echo('[' + Trim('   a b  ') + ']'); echo(UpperCase('abcä')); echo(LowerCase('ÄBC')); end.",
         {"[a b]", "ABCä", "Äbc"}},
        {"begin echo(AnsiUpperCase('straße äö')); echo(AnsiLowerCase('ÄÖ X')); end.", {"STRAßE ÄÖ", "äö x"}},
        {"begin echo(IntToStr(StrToInt('abc'))); echo(IntToStr(StrToIntDef('abc', 7))); "
         "echo(IntToStr(StrToInt('$1F'))); end.",
         {"-1", "7", "31"}},
        {"begin echo(Int64ToStr(StrToInt64(' -9223372036854775808'))); echo(Int64ToStr(StrToInt64Def('x', 5))); end.",
         {"-9223372036854775808", "5"}},
        {"begin echo(StringOfChar('x', 3)); echo(Replicate('x', 3)); echo('[' + StringOfChar('x', -1) + ']'); end.",
         {"xxx", "xxx", "[]"}},
        {"var s: string; begin s := 'abcdef'; Delete(s, 2, 3); echo(s); Delete(s, 0, 1); echo(s); "
         "Insert('XY', s, 2); echo(s); Insert('Z', s, 99); echo(s); Delete(s, 5, 99); echo(s); end.",
         {"aef", "aef", "aXYef", "aXYefZ", "aXYe"}},
        {"var s: AnsiString; begin s := 'abc'; Delete(s, 1, 1); Insert('z', s, 0); echo(s); end.", {"zbc"}},
        {"var s: string; begin s := 'abc'; echo(s[2]); s[1] := 'X'; echo(s); echo(IntToStr(Length(s))); end.",
         {"b", "Xbc", "3"}},
        {"var s: string; begin s := 'abc'; echo(s[4]); end.", {}, "Out of string range"},
        {"var s: string; begin s := 'abc'; s[0] := 'x'; end.", {}, "Out of string range"},
    });
}

// Round sends halves to the even neighbour (2.5 to 2, 3.5 to 4, -2.5 to -2), while Trunc and Int
// cut towards zero, and Int(-0.5) must print without a minus sign. Inc and Dec wrap in the
// variable's own type: a Byte at 0 goes down to 255, and Chr(255) goes up to 0.
TEST(Builtins, Numbers)
{
    // FloatToStr prints twelve decimals at 1e35 but an exponent form at 1e40, where a positive
    // number has a leading blank in the place of the sign. High of an empty dynamic array is -1.
    RunTable({
        {"begin echo(FloatToStr(1.5)); echo(FloatToStr(Pi)); echo(FloatToStr(Abs(-2))); "
         "echo(FloatToStr(Sqrt(16))); end.",
         {"1.500000000000", "3.141592653590", "2.000000000000", "4.000000000000"}},
        {"begin echo(IntToStr(Round(2.5))); echo(IntToStr(Round(3.5))); echo(IntToStr(Round(-2.5))); "
         "echo(IntToStr(Trunc(-2.7))); echo(FloatToStr(Int(-0.5))); echo(FloatToStr(Int(2.9))); end.",
         {"2", "4", "-2", "-2", "0.000000000000", "2.000000000000"}},
        {"begin echo(FloatToStr(StrToFloat(' 2.5e3'))); end.", {"2500.000000000000"}},
        {"begin echo(FloatToStr(StrToFloat('1,5'))); end.", {}, "Exception: Invalid float"},
        {"var b: Byte; x: Int64; i: Integer; begin b := 0; Dec(b); echo(IntToStr(b)); "
         "x := 9223372036854775806; Inc(x); echo(Int64ToStr(x)); i := -1; Inc(i); echo(IntToStr(i)); end.",
         {"255", "9223372036854775807", "0"}},
        {"var a: array[5..9] of Integer; d: array of Integer; b: Byte; begin "
         "echo(IntToStr(Low(a))); echo(IntToStr(High(a))); echo(IntToStr(High(d))); echo(IntToStr(High(b))); end.",
         {"5", "9", "-1", "255"}},
        // every ordinal the routines can take, not just integers
        {"var c: Char; s: String; a: AnsiString; w: WideChar; begin c := 'a'; Inc(c); echo(c); Dec(c); Dec(c); echo(c); "
         "c := Chr(255); Inc(c); echo(IntToStr(Ord(c))); w := 'x'; Inc(w); echo(w); "
         "echo(IntToStr(Low(c)) + ' ' + IntToStr(High(c))); s := 'abcd'; a := 'xy'; "
         "echo(IntToStr(Low(s)) + ' ' + IntToStr(High(s)) + ' ' + IntToStr(High(a))); end.",
         {"b", "`", "0", "y", "0 255", "1 4 2"}},
        {"begin echo(FloatToStr(1e40)); echo(FloatToStr(-1e40)); echo(FloatToStr(1e35)); end.",
         {" 1.0E+0040", "-1.0E+0040", "100000000000000000000000000000000000.000000000000"}},
    });
}

// Length counts elements whatever the lower bound, so array[1..4] gives 4. Including 300 or -1 in
// a set of Byte must raise no error and must leave the member 7 in place.
TEST(Builtins, ArraysAndSets)
{
    RunTable({
        {"var d: array of Integer; begin SetArrayLength(d, 3); echo(IntToStr(GetArrayLength(d))); "
         "SetLength(d, 5); echo(IntToStr(Length(d))); echo(IntToStr(High(d))); end.",
         {"3", "5", "4"}},
        {"var a: array[1..4] of Byte; begin echo(IntToStr(GetArrayLength(a))); echo(IntToStr(Length(a))); end.",
         {"4", "4"}},
        {"type TS = set of Byte; var s: TS; b: Byte; begin b := 3; Include(s, b); b := 200; Include(s, b); "
         "if 3 in s then echo('3'); if 200 in s then echo('200'); b := 3; Exclude(s, b); "
         "if not (3 in s) then echo('out'); end.",
         {"3", "200", "out"}},
        {"var cs: set of Char; bs: set of Byte; begin Include(cs, 'a'); Include(cs, Chr(200)); Include(bs, 7); "
         "Include(bs, 300); Include(bs, -1); if 'a' in cs then echo('a'); if Chr(200) in cs then echo('200'); "
         "if 7 in bs then echo('7'); Exclude(cs, 'a'); Exclude(bs, 7); if not ('a' in cs) then echo('no a'); "
         "if not (7 in bs) then echo('no 7'); end.",
         {"a", "200", "7", "no a", "no 7"}},
    });
}

TEST(Builtins, Variants)
{
    RunTable({
        {"var v: Variant; begin v := Null; if VarIsNull(v) then echo('null'); v := Unassigned; "
         "if VarIsEmpty(v) then echo('empty'); echo(IntToStr(VarType(v))); v := 5; echo(IntToStr(VarType(v))); "
         "end.",
         {"null", "empty", "0", "3"}},
    });
}

// The 24 expected here is the ordinal of erCustomError, so inserting a value before it in the
// enumeration breaks this row. A custom error's full text is just its parameter, whereas
// erDivideByZero with an empty parameter still reports a text of its own. The length 7 counts
// UTF-16 units: four for "café", one blank and two for the surrogate pair.
TEST(Builtins, Exceptions)
{
    RunTable({
        {"begin try RaiseException(erCustomError, 'boom'); except echo(ExceptionParam); "
         "echo(IntToStr(Ord(ExceptionType))); echo(ExceptionToString(ExceptionType, ExceptionParam)); end; end.",
         {"boom", "24", "boom"}},
        {"begin try try RaiseException(erCustomError, 'inner'); except echo('caught'); RaiseLastException; end; "
         "except echo('again ' + ExceptionParam); end; end.",
         {"caught", "again inner"}},
        {"begin RaiseLastException; echo('no effect outside except'); end.", {"no effect outside except"}},
        // The text read back into texts of each kind, an element and a var parameter, changed
        // afterwards in one place only; non-ASCII, empty, raised again, and replaced by a
        // second raise inside the except part.
        {"var s: string; a: AnsiString; w: WideString; arr: array of string;\n"
         "procedure Bad(const t: string); begin RaiseException(erCustomError, t); end;\n"
         "procedure Get(var t: string); begin t := ExceptionParam; end;\n"
         "begin\n  SetArrayLength(arr, 2);\n"
         "  try Bad('plain ' + IntToStr(12)); except s := ExceptionParam; arr[1] := ExceptionParam; Get(arr[0]); end;\n"
         "  s[1] := 'P'; arr[0][2] := 'L';\n  echo(s + '|' + arr[1] + '|' + arr[0]);\n"
         "  try RaiseException(erCustomError, 'caf' + #$E9 + ' \xf0\x9f\x98\x80'); except s := ExceptionParam; end;\n"
         "  echo(s + ' ' + IntToStr(Length(s)));\n"
         "  try RaiseException(erCustomError, ''); except echo('[' + ExceptionParam + ']'); end;\n"
         "  try try Bad('first'); except a := ExceptionParam; Bad('second'); end;\n"
         "  except echo(a + ' ' + ExceptionParam); end;\n"
         "  try try Bad('inner'); except RaiseLastException; end; except w := ExceptionParam; echo(w); end;\n"
         "end.",
         {"Plain 12|plain 12|pLain 12", "caf\xc3\xa9 \xf0\x9f\x98\x80 7", "[]", "first second", "inner"}},
        {"begin RaiseException(erDivideByZero, ''); end.", {}, "divide by Zero"},
    });
}

// Pos on texts longer than the 16 bytes searched at once: matches at every place in a
// stretch, near misses (the first and last characters match, the middle does not), a
// match at the very end, a sub-text of one character, both kinds of text and an 8-bit
// sub-text in a UTF-16 text with characters of two, three and four bytes before it.
TEST(Builtins, PosInLongTexts)
{
    // Builds "ab1;ab2;...ab40;". Items 1 to 9 take 4 characters and the others 5, 191 in all, so
    // item 37 starts at 9*4 + 27*5 + 1 = 172. The variable a gets the same text in 8-bit form.
    const char* build = "var s, t, u: string; a: AnsiString; i: Integer;\nbegin\n"
                        "  for i := 1 to 40 do s := s + 'ab' + IntToStr(i) + ';';\n  a := s;\n";
    const auto program = [&](const char* body) { return std::string(build) + body + "end."; };
    const std::string wide = program(
        "  echo(IntToStr(Pos('ab37;', s)) + ' ' + IntToStr(Pos('a', s)) + ' ' + IntToStr(Pos('0;', s)) + ' ' +\n"
        "    IntToStr(Pos('b40;', s)) + ' ' + IntToStr(Pos('ab41;', s)) + ' ' + IntToStr(Pos('40;', s)) + ' ' +\n"
        "    IntToStr(Pos('3;ab34', s)) + ' ' + IntToStr(Pos(';;', s)));\n");
    const std::string narrow = program(
        "  echo(IntToStr(Pos('ab37;', a)) + ' ' + IntToStr(Pos('a', a)) + ' ' + IntToStr(Pos('0;', a)) + ' ' +\n"
        "    IntToStr(Pos('b40;', a)) + ' ' + IntToStr(Pos('ab41;', a)) + ' ' + IntToStr(Pos('40;', a)) + ' ' +\n"
        "    IntToStr(Pos('3;ab34', a)) + ' ' + IntToStr(Pos(';', a)));\n");
    // Positions here use two units. Sub-texts held as UTF-16 count in UTF-16 units: the leading é
    // is 1 and s is 191, so t is found at 193. The 8-bit literals count in UTF-8 bytes, where é is
    // 2, so 'ab37;' moves from 172 to 174 and 'x' lands at 2 + 191 + 6 + 4 + 1 = 204.
    const std::string mixed = program(
        "  u := '\xc3\xa9' + s + '\xe6\x97\xa5\xe6\x9c\xac' + #$D83D + #$DE00 + 'x';\n"
        "  t := '\xe6\x97\xa5\xe6\x9c\xac';\n"
        "  echo(IntToStr(Pos(t, u)) + ' ' + IntToStr(Pos('ab37;', u)) + ' ' + IntToStr(Pos('x', u)) + ' ' +\n"
        "    IntToStr(Pos(#$DE00 + 'x', u)) + ' ' + IntToStr(Pos(#$DE00 + 'y', u)));\n");
    // Each program echoes once, so its positions form a single expected line, with 0 for a
    // sub-text that does not occur. The three strings are named locals because the rows keep only
    // their c_str() pointers.
    RunTable({
        {wide.c_str(), {"172 1 40 188 0 189 155 0"}},
        {narrow.c_str(), {"172 1 40 188 0 189 155 4"}},
        {mixed.c_str(), {"193 174 204 196 0"}},
    });
}

} // namespace
