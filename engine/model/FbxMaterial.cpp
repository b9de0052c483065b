// Materials, textures (with embedded images among the scene's videos), cameras and lights, read
// from their "Properties70" rows.
#include "engine/model/FbxReader.h"

#include <cmath>

CFbxMaterial::CFbxMaterial(CFbxScene* scene, const CFbxElement* element)
    : CFbxObject(scene, element, FbxObjectType::Material, false)
{
}

CFbxTexture::CFbxTexture(CFbxScene* scene, const CFbxElement* element)
    : CFbxObject(scene, element, FbxObjectType::Texture, false)
{
}

CFbxCamera::CFbxCamera(CFbxScene* scene, const CFbxElement* element)
    : CFbxObject(scene, element, FbxObjectType::Camera, false)
{
}

CFbxLight::CFbxLight(CFbxScene* scene, const CFbxElement* element)
    : CFbxObject(scene, element, FbxObjectType::Light, false)
{
}

namespace
{
// The rows of the first "Properties70" named "P" that have a first property, in order. A colour
// needs the three values from the fifth property on and a number the fifth: shorter rows are
// skipped.
template <class F>
void ForEachRow(const CFbxElement* element, F&& visit)
{
    // Without the block, visit is not called at all, so the object keeps the values it was
    // constructed with.
    const CFbxElement* rows = FindChild(element, "Properties70");
    if (rows == nullptr)
        return;
    // A row such as P: "FocalLength", "FocalLength", "", "A", 35 reaches visit as the name
    // FocalLength and the property holding 35. The second argument is null when the row has fewer
    // than five properties, so every visitor has to check it before use.
    for (const CFbxElement* row = rows->m_FirstChild; row != nullptr; row = row->m_Sibling)
        if (row->m_Name.Equals("P") && row->m_FirstProperty != nullptr)
            visit(row->m_FirstProperty->m_Value, row->GetProperty(4));
}

// Walks three linked properties starting at value. All three are checked before the first write,
// so a short row returns false and leaves color as it was instead of half filled.
bool ReadColor(const CFbxElementProperty* value, float* color)
{
    if (value == nullptr || value->m_Next == nullptr || value->m_Next->m_Next == nullptr)
        return false;
    for (int c = 0; c < 3; ++c, value = value->m_Next)
        color[c] = static_cast<float>(value->m_Value.ToDouble());
    return true;
}

// Goes through ReadColor and its float buffer, so the components are rounded to float before they
// are stored. On failure the vector keeps its old value.
bool ReadVector(const CFbxElementProperty* value, FbxVec3& vector)
{
    float rounded[3];
    if (!ReadColor(value, rounded))
        return false;
    vector = {rounded[0], rounded[1], rounded[2]};
    return true;
}
}

// Finds the image when asked, not while parsing, so the order in which textures and videos were
// read does not matter. The search is linear and the first video whose media name equals the
// texture's wins; no match gives an empty view.
FbxValueView CFbxTexture::GetEmbeddedData() const
{
    if (m_Media.begin == nullptr)
        return m_Media;
    for (const FbxVideo& video : m_Scene->m_Videos)
        if (video.mediaName.Text() == m_Media.Text())
            return video.content;
    return FbxValueView{};
}

// Fills the material from its rows through two name tables, one for three-float colours and one
// for single factors. Rows with other names are ignored, and if a name occurs twice the later row
// overwrites the earlier.
FbxParsed ParseFbxMaterial(CFbxScene* scene, const CFbxElement* element, FbxArena& arena)
{
    CFbxMaterial* material = arena.New<CFbxMaterial>(scene, element);
    struct Color
    {
        std::string_view name;
        float* color;
    };
    // The pointers lead straight into the material made above, so a match writes its field
    // directly. A new colour needs only a new line here, provided its field has room for three
    // floats.
    const Color colors[] = {{"DiffuseColor", material->m_DiffuseColor},
                            {"SpecularColor", material->m_SpecularColor},
                            {"ReflectionColor", material->m_ReflectionColor},
                            {"AmbientColor", material->m_AmbientColor},
                            {"EmissiveColor", material->m_EmissiveColor}};
    struct Factor
    {
        std::string_view name;
        float* factor;
    };
    const Factor factors[] = {{"DiffuseFactor", &material->m_DiffuseFactor},
                              {"SpecularFactor", &material->m_SpecularFactor},
                              {"ReflectionFactor", &material->m_ReflectionFactor},
                              {"Shininess", &material->m_Shininess},
                              {"ShininessExponent", &material->m_ShininessExponent},
                              {"AmbientFactor", &material->m_AmbientFactor},
                              {"BumpFactor", &material->m_BumpFactor},
                              {"EmissiveFactor", &material->m_EmissiveFactor}};
    ForEachRow(element, [&](const FbxValueView& name, const CFbxElementProperty* value) {
        // ReadColor copes with a null value itself; the factor loop below dereferences the value
        // and so tests it first.
        for (const Color& color : colors)
            if (name.Equals(color.name))
                ReadColor(value, color.color);
        for (const Factor& factor : factors)
            if (name.Equals(factor.name) && value != nullptr)
                *factor.factor = static_cast<float>(value->m_Value.ToDouble());
    });
    return {material, false};
}

// Takes three names from direct children, not from property rows. A child that is missing or has
// no property leaves its field as constructed. The Media name is what GetEmbeddedData later looks
// up among the videos.
FbxParsed ParseFbxTexture(CFbxScene* scene, const CFbxElement* element, FbxArena& arena)
{
    CFbxTexture* texture = arena.New<CFbxTexture>(scene, element);
    if (const CFbxElement* child = FindChild(element, "FileName"); child != nullptr && child->m_FirstProperty != nullptr)
        texture->m_FileName = child->m_FirstProperty->m_Value;
    if (const CFbxElement* child = FindChild(element, "Media"); child != nullptr && child->m_FirstProperty != nullptr)
        texture->m_Media = child->m_FirstProperty->m_Value;
    if (const CFbxElement* child = FindChild(element, "RelativeFilename");
        child != nullptr && child->m_FirstProperty != nullptr)
        texture->m_RelativeFileName = child->m_FirstProperty->m_Value;
    return {texture, false};
}

// Reads the raw film and lens values first, then derives the field of view from them, and finally
// lists the camera in the scene.
FbxParsed ParseFbxCamera(CFbxScene* scene, const CFbxElement* element, FbxArena& arena)
{
    CFbxCamera* camera = arena.New<CFbxCamera>(scene, element);
    camera->m_ProjectionType = ReadIntRow(element, "ProjectionType", 0);
    camera->m_ApertureMode = ReadIntRow(element, "ApertureMode", 0);
    camera->m_GateFit = ReadIntRow(element, "GateFit", 2);
    struct Number
    {
        std::string_view name;
        double* value;
    };
    const Number numbers[] = {{"FilmHeight", &camera->m_FilmHeight},
                              {"FilmWidth", &camera->m_FilmWidth},
                              {"AspectHeight", &camera->m_AspectHeight},
                              {"AspectWidth", &camera->m_AspectWidth},
                              {"NearPlane", &camera->m_NearPlane},
                              {"FarPlane", &camera->m_FarPlane},
                              {"FilmAspectRatio", &camera->m_FilmAspectRatio},
                              {"FocalLength", &camera->m_FocalLength},
                              {"FocusDistance", &camera->m_FocusDistance}};
    // One null test at the top covers the whole visitor, since every branch below reads the value.
    ForEachRow(element, [&](const FbxValueView& name, const CFbxElementProperty* value) {
        if (value == nullptr)
            return;
        for (const Number& number : numbers)
            if (name.Equals(number.name))
                *number.value = value->m_Value.ToDouble();
        // The row name is spelled this way in FBX files, although the field it fills is spelled
        // differently; correcting the string would stop the row from matching.
        if (name.Equals("AutoComputeClipPanes"))
            camera->m_AutoComputeClipPlanes = value->m_Value.ToInt() != 0;
        else if (name.Equals("BackgroundColor"))
            ReadVector(value, camera->m_BackgroundColor);
        else if (name.Equals("InterestPosition"))
            ReadVector(value, camera->m_InterestPosition);
    });
    // This is 2 * 180 / pi. The arctangents below give half the opening angle in radians, so one
    // factor both doubles it and converts it to degrees.
    constexpr double kToDegrees = 114.59155583736408;
    const double h = camera->m_FilmHeight;
    const double w = camera->m_FilmWidth;
    const double f = camera->m_FocalLength;
    // Runs after the row walk because rows may come in any order, and a missing row leaves the
    // constructed value to compute with. The mode decides which film extent is measured: the
    // diagonal, the width or the height.
    switch (camera->m_ApertureMode)
    {
    // Film 3 high and 4 wide has a diagonal of 5; with focal length 2.5 that is atan(2.5 / 2.5),
    // or 45 degrees, and the result is 90.
    case 0: camera->m_FieldOfView = std::atan(std::sqrt(h * h + w * w) * 0.5 / f) * kToDegrees; break;
    case 1: camera->m_FieldOfView = std::atan(0.5 / f * w) * kToDegrees; break;
    case 2:
    case 3: camera->m_FieldOfView = std::atan(0.5 / f * h) * kToDegrees; break;
    default: camera->m_FieldOfView = 60.0; break;
    }
    scene->m_Cameras.push_back(camera);
    return {camera, false};
}

// Reads the type with its own lookup and the remaining values in one pass over the rows, then adds
// the light to the scene's list.
FbxParsed ParseFbxLight(CFbxScene* scene, const CFbxElement* element, FbxArena& arena)
{
    CFbxLight* light = arena.New<CFbxLight>(scene, element);
    light->m_LightType = ReadIntRow(element, "LightType", 0);
    ForEachRow(element, [&](const FbxValueView& name, const CFbxElementProperty* value) {
        // The colours come before the null test because ReadColor makes that test itself. The
        // branches after it dereference the value, so a new scalar row belongs below the test.
        if (name.Equals("Color"))
            ReadColor(value, light->m_Color);
        else if (name.Equals("ShadowColor"))
            ReadColor(value, light->m_ShadowColor);
        else if (value == nullptr)
            return;
        else if (name.Equals("CastShadows"))
            light->m_CastsShadows = value->m_Value.ToInt() != 0;
        else if (name.Equals("InnerAngle"))
            light->m_InnerAngle = static_cast<float>(value->m_Value.ToDouble());
        else if (name.Equals("OuterAngle"))
            light->m_OuterAngle = static_cast<float>(value->m_Value.ToDouble());
        else if (name.Equals("Intensity"))
            light->m_Intensity = static_cast<float>(value->m_Value.ToDouble());
    });
    scene->m_Lights.push_back(light);
    return {light, false};
}
