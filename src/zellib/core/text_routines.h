// text_routines.h: the text routines that only the library calls (text_routines.cpp).
#pragma once

#include "zellib.h"

// Appends t (null = "") to the heap text s (null starts a new text); the result may move.
// An allocation failure is printed on stderr whatever -s says, and ends the run (status 1).
char* str_cat(char* s, const char* t);

// A new copy of text without leading and trailing ' ' characters.
char* str_trim(const char* text);

// n held within the range of an int: a number beyond it then names nothing, instead of
// wrapping onto a valid id or count.
int clamp_to_int(long n);

// True for the control characters: the bytes below 32 and 127 (DEL).
bool is_control(char c);
