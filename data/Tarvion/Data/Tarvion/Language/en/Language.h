/* Helpers of the English localization scripts. */
static const wchar_t* Plural(int n, const wchar_t* one, const wchar_t* many)
{
    return n == 1 ? one : many;
}
