/*
 * Computes MD5 digests through an OpenSSL context that the constructor sets up, Update feeds and
 * Finish closes. A failed step sets a flag that makes the later ones answer false, so testing the
 * result of Finish is enough. The block and file helpers run this sequence on a local object, and
 * the hex helper turns a digest into text.
 */
#include "platform/Md5.h"

#include "platform/File.h"

#include <openssl/evp.h>

CMd5::CMd5()
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr || EVP_DigestInit_ex(context, EVP_md5(), nullptr) != 1)
        m_Failed = true;
    m_Context = context;
}

CMd5::~CMd5()
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_Context));
}

bool CMd5::Update(const void* data, size_t size)
{
    if (m_Failed || m_Context == nullptr)
        return false;
    // An empty piece succeeds without reaching OpenSSL, so data may be null when size is 0.
    if (size != 0 && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_Context), data, size) != 1)
        m_Failed = true;
    return !m_Failed;
}

bool CMd5::Finish(Md5Digest& digest)
{
    if (m_Failed || m_Context == nullptr)
        return false;
    unsigned int length = 0;
    const bool ok = EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_Context), digest.bytes, &length) == 1 &&
                    length == sizeof(digest.bytes);
    m_Failed = true; // a finished context takes no more data
    return ok;
}

bool ComputeMd5(const void* data, size_t size, Md5Digest& digest)
{
    CMd5 md5;
    return md5.Update(data, size) && md5.Finish(digest);
}

bool ComputeFileMd5Digest(const char16_t* path, Md5Digest& digest)
{
    if (path == nullptr || *path == 0)
        return false;
    PlatformFile* file = OpenFile(path, EFileOpenMode::Read);
    if (file == nullptr)
        return false;
    CMd5 md5;
    unsigned char buffer[65536];
    bool ok = true;
    for (;;)
    {
        const size_t count = ReadFile(file, buffer, sizeof(buffer));
        if (count != 0 && !md5.Update(buffer, count))
            ok = false;
        // A file of 131072 bytes gives two full reads, then a read of 0 that ends the loop.
        if (count < sizeof(buffer))
        {
            // A short read is the end only when the C library says so; otherwise the read failed.
            if (!IsFileAtEnd(file))
                ok = false;
            break;
        }
        if (!ok)
            break;
    }
    // Failures in the loop break out to here instead of returning, so the file is still closed.
    CloseFile(file);
    return ok && md5.Finish(digest);
}

std::u16string Md5ToHex(const Md5Digest& digest)
{
    static const char16_t digits[] = u"0123456789ABCDEF";
    std::u16string text;
    text.reserve(32);
    for (uint8_t byte : digest.bytes)
    {
        // The byte 0x3A gives "3", then "A".
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}
