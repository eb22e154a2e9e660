#pragma once
// "vesk-psc run IN.pas": compiles the program with one host routine,
// procedure WriteLn(const S: String), and runs it.
#include <iosfwd>
#include <string>
#include <vector>

// Preprocessing of a source file: on with --preprocess or any -D NAME; includes are
// read from the source file's folder (relative names inside it only).
struct PscSourceOptions {
    bool Preprocess = false;
    std::vector<std::string> Defines;
    std::string FileName; // the main file's name in messages
    std::string Folder;   // where includes are found; empty refuses every include
    // run --list-translated: after the run, the listing of what it translated (the blocks
    // with their operations, the ways they go on, the call plans) to the output.
    bool ListTranslated = false;
};
// Reads "-D NAME" / "-DNAME" and "--preprocess" at argv[i]; true when it took the
// argument (i then stands on its last word).
bool PscSourceOption(int argc, char** argv, int& i, PscSourceOptions& o);

// Exit codes: 0 ran to its end, 1 compile errors, 2 run-time error or unusable input.
int PscRun(int argc, char** argv);
// The same for program text in memory, printing to the given streams.
int PscRunText(const std::string& source, std::ostream& out, std::ostream& err,
               const PscSourceOptions& options = PscSourceOptions());
