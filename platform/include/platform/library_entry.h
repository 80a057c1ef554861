#pragma once
// Each dynamic library built from this tree compiles one library_entry source
// of the platform (DllMain on Windows, constructor/destructor on Linux) and
// defines these two functions: what happens when the library is loaded into a
// process and when it is unloaded. They run under the loader's lock on Windows:
// no thread joins or library loads in there.
extern "C" void grn_library_loaded();
extern "C" void grn_library_unloading();
