#pragma once
// "vesk-psc run IN.pas": compiles the program with one host routine,
// procedure WriteLn(const S: String), and runs it.
#include <iosfwd>
#include <string>

// Exit codes: 0 ran to its end, 1 compile errors, 2 run-time error or unusable input.
int PscRun(int argc, char** argv);
// The same for program text in memory, printing to the given streams.
int PscRunText(const std::string& source, std::ostream& out, std::ostream& err);
