#pragma once
// The application name that the log and the user folder are named after. Set once at start,
// before other threads exist.

/// The application name, or null while it is empty.
const char16_t* GetApplicationName();
void SetApplicationName(const char16_t* name);
