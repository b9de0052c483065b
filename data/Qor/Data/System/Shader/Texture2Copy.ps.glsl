// Copies the source at SourceLod into the target level (depth only with DEPTH).
#ifdef SOURCE_TEXTURE_ARRAY
layout(binding = 0) uniform sampler2DArray Source;
uniform float SourceLayer;
#else
layout(binding = 0) uniform sampler2D Source;
#endif
uniform float SourceLod;
in vec2 TexCoord;
#ifndef DEPTH
out vec4 Target;
#endif

void main()
{
#ifdef SOURCE_TEXTURE_ARRAY
    vec4 c = textureLod(Source, vec3(TexCoord, SourceLayer), SourceLod);
#else
    vec4 c = textureLod(Source, TexCoord, SourceLod);
#endif
#ifdef DEPTH
    gl_FragDepth = c.r;
#else
    Target = c;
#endif
}
