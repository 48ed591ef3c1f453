// The frames a peer process sends over the bridge's socket, in pieces as the socket delivers them.

#include "fuzzapplication.h"
#include "platform/xpc/xpcframereader.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Vyn::Fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using Vyn::Platform::XpcFrameReader;
    const QByteArray input = Vyn::Fuzz::inputBytes(data, size);
    // The first byte says how the stream is cut into reads, so that frames split across reads
    // are fed too.
    const qsizetype piece = input.isEmpty() ? 1 : 1 + static_cast<unsigned char>(input.at(0)) % 64;
    XpcFrameReader reader;
    for (qsizetype at = 1; at < input.size(); at += piece) {
        reader.append(input.mid(at, piece));
        QCborMap message;
        XpcFrameReader::Result result;
        while ((result = reader.next(&message)) == XpcFrameReader::Result::Frame)
            (void)XpcFrameReader::encode(message);
        if (result != XpcFrameReader::Result::NeedMore)
            break;
    }
    return 0;
}
