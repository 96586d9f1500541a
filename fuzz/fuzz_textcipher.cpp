// libwire's text cipher: deciphering any text under the configuration and log
// keys, and a round trip of any plain text.
//
// Input: one selector byte, then the text. Selector bit 0 chooses the flag
// (log records use true, the embedded configuration false); bit 1 turns the
// input into a round trip: encipher the text, then decipher it.

#include "fuzzsupport.h"
#include "textcipher.h"

#include <cstdlib>

namespace {

const QByteArray KeyText = QByteArrayLiteral("fuzz-key_1_0_3");

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzsupport::initQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool flag = data[0] & 1;
    const bool roundTrip = data[0] & 2;
    const QByteArray text = fuzzsupport::bytes(data + 1, size - 1);

    QByteArray plain("not cleared");
    if (!roundTrip) {
        const bool ok = libwire::TextCipher::decrypt(KeyText, text, 3, flag, &plain);
        // A refused text leaves nothing behind.
        if (!ok && !plain.isEmpty())
            std::abort();
        return 0;
    }
    const QByteArray sealed = libwire::TextCipher::encrypt(KeyText, text, 3, flag);
    if (sealed.isEmpty())
        std::abort();
    if (!libwire::TextCipher::decrypt(KeyText, " \r\n" + sealed + "\r\n", 3, flag, &plain) || plain != text)
        std::abort();
    // The other flag makes another key: the text must not open under it.
    if (libwire::TextCipher::decrypt(KeyText, sealed, 3, !flag, &plain))
        std::abort();
    return 0;
}
