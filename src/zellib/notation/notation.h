// notation.h: the notation front end's internals, shared by the scanner (nasScan.l), the
// grammar (nasParse.y), the node makers (parse_nodes.cpp) and the resolvers that report at a
// node's position. Token codes and the token value cell yylval come from the generated
// nasParse.tab.hpp.
#pragma once

#include "zellib.h"

// Operator codes of the two-character comparison tokens, as the scanner numbers them.
constexpr int OPER_LE = 262;
constexpr int OPER_GE = 263;

// Scanner position and input (nasScan.l). Reset at the start of every parse.
extern char** Pargv;
extern int Pargc;
extern int Pword;
extern int Pcolumn;
extern bool Pstop;
// Index base of the bracket being parsed: 0 after "[", 1 after "(".
extern int Pbase;

// Returns the code of the next token (0 at the end of input) and leaves its value in yylval.
int yylex();

// Where the last token the scanner returned starts: its word and column. The scanner reads
// ahead (a run of URL-scheme characters to the end of its word), so Pword and Pcolumn may
// lie past it, even in a later word.
void lastTokenStart(int* word, int* column);

// Discards whatever the scanner has read ahead and not used, so that the next token is read
// afresh from the character source at Pword, Pcolumn. Called at the start of every parse.
void restartScanner();

// Node makers. The checked ones report through the error convention (module nasParse) and
// return to the recovery point; the plain ones cannot fail.
PN* newPN(int class_);
PN* newPNnas(char* file, PN* ref, PN* dims);
PN* newPNdim(PN* ref, PN* rhs);
PN* newPNap(PN* from, PN* To, long stride);
PN* newPNatt(PN* variable, PN* attribute);
PN* newPNname(char* text);
PN* newPNnum(long number);
PN* newPNindex(PN* sub, int oper, long ival);
PN* newPNcoord(int oper, double value, char* units);
// A coordinate term whose value is a date ("1999-06-15T12:00"), read in the axis' calendar.
PN* newPNdate(int oper, char* date);
PN* newPNrange(PN* from, PN* To);

// The name of a variable or group in the group tree, "forecast/member1/t2", built from the
// groups written before it ("forecast::member1::t2"); a null name gives the group itself,
// "forecast/member1/". No netCDF name holds a "/", so the path cannot be mistaken for one.
char* groupPath(char* groups, char* name);

PN* lastNode(PN* list);
PN* appendNode(PN* list, PN* item);
PN* reverseNodes(PN* list);

// The argument word of that index in the current parse, or "" past the last word.
const char* argumentWord(int word);

// Writes message (and, with a node, its argument word and a caret under its column) to
// stderr when NC_VERBOSE is set, then raises the failure back to the parse driver's recovery
// point.
[[noreturn]] void abortAt(const char* message, const PN* node);

// Reports message through the error convention with module nasParse, then raises the failure
// back to the recovery point whatever NC_FATAL says ("Assertion failed: ..." and the maker checks).
[[noreturn]] void parseFailure(int line, const char* message);

// Scans and parses the words without resolving them; returns the first PNnas of the section
// list, or null after a syntax error when NC_FATAL is clear. Every other failure (and a
// syntax error under NC_FATAL) raises RunFailure to the caller (atRecoveryPoint set for the
// failures of the notation itself).
PN* parseWords(int count, char** words);
