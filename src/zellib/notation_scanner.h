// notation_scanner.h: what the grammar (nasParse.y) and the scanner tests need of the
// notation scanner (nasScan.l) beyond the globals of zellib.h. Token codes and the token
// value cell yylval come from the generated nasParse.tab.hpp.
#pragma once

// Returns the code of the next token (0 at the end of input) and leaves its value in yylval.
int yylex();

// Discards whatever the scanner has read ahead and not used, so that the next token is read
// afresh from the character source at Pword, Pcolumn. Called at the start of every parse.
void restartScanner();
