// Replays every stored fuzzer input (seeds and past crashes) through the fuzz target.
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Built once per fuzz target, with KORVALE_FUZZ_CORPUS naming the target's corpus folder.
#ifndef KORVALE_FUZZ_CORPUS
#define KORVALE_FUZZ_CORPUS "request_parser"
#endif

TEST(FuzzReplay, Corpus) {
    const QDir corpus(QStringLiteral(KORVALE_SOURCE_DIR "/fuzz/corpus/" KORVALE_FUZZ_CORPUS));
    const QStringList files = corpus.entryList(QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        QFile file(corpus.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(name);
        const QByteArray bytes = file.readAll();
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                         static_cast<size_t>(bytes.size())),
                  0)
            << qPrintable(name);
    }
}
