#include "engine/nodes/value/Function.h"

CF32Function::CF32Function(const char16_t* name) : CF32(name) {}
CF32x2Function::CF32x2Function(const char16_t* name) : CF32x2(name) {}
CF32x3Function::CF32x3Function(const char16_t* name) : CF32x3(name) {}
CF32x4Function::CF32x4Function(const char16_t* name) : CF32x4(name) {}
CBoolFunction::CBoolFunction(const char16_t* name) : CBool(name) {}
CStringFunction::CStringFunction(const char16_t* name) : CString(name) {}
CNoiseF32::CNoiseF32(const char16_t* name) : CF32(name) {}
CNoiseF32x2::CNoiseF32x2(const char16_t* name) : CF32x2(name) {}
CNoiseF32x3::CNoiseF32x3(const char16_t* name) : CF32x3(name) {}
