#pragma once
// The native side of the conformance test's bindings: both the generated
// reference binding and our own call these.
#include "rbr/IRBRGame.h"

// What the reference GetIGame returns.
extern IRBRGame* reference_game;
IRBRGame* GetIGame();

// Plain functions that hand back what they were given, so conversions show.
double f_number(double x);
const char* f_string(const char* s);  // s itself, null included
bool f_boolean(bool b);
const char* f_defaults(double n, const char* s, bool b);  // "n|s|b"; "(null)" for a null s
