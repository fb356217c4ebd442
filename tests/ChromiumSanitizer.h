#pragma once

// Included once by each test program that runs Qt WebEngine. Under AddressSanitizer: Chromium, inside
// libQt6WebEngineCore, frees some of its own objects with a sized delete of another size (the report has no
// frame of ours). That one check is off in the options' defaults (ASAN_OPTIONS still sets the rest); every
// other check stays on.
#ifdef __SANITIZE_ADDRESS__
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}
#endif
