#pragma once
// OpenGL for the render device. The device layer in engine/render makes GL calls itself; this
// header is the one place that names the loader, so that nothing else includes GLEW.
// Main thread only, with the context current (see GlContext.h).
#include <GL/glew.h>
