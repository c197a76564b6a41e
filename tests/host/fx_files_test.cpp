// The VST 2 bank and program file container: what is written reads back, and anything else is
// refused with a reason, never read past its end.
#include "host/FxFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::fx::FxError;
using host::fx::FxFile;

// The filler byte i * 37 + 1 runs 1, 38, 75 and, as 37 is odd, takes all 256 values before
// repeating. The 300-byte chunk thus carries zeros and bytes above 0x7F, which text or sign
// handling would spoil.
FxFile sample(bool bank, const std::string& name, std::size_t chunkBytes)
{
    FxFile f;
    f.bank = bank;
    f.pluginId = 0x78376D58; // 'x7mX'
    f.pluginVersion = 1000;
    f.programCount = bank ? 16 : 1;
    f.programName = name;
    for (std::size_t i = 0; i < chunkBytes; ++i)
        f.chunk.push_back(static_cast<char>(i * 37 + 1));
    return f;
}

// Turns a refusal into its text so that tests can search it. A successful read yields a sentence
// that contains none of the wanted reasons, and an exception of another type escapes and fails the
// test.
std::string errorOf(const std::vector<char>& bytes)
{
    try {
        host::fx::read(bytes);
    } catch (const FxError& e) {
        return e.what();
    }
    return "(read without complaint)";
}

TEST(FxFiles, WhatIsWrittenReadsBack)
{
    for (const FxFile& written : {sample(true, "", 300), sample(false, "Robot", 77), sample(false, "", 0),
                                  sample(false, std::string(40, 'n'), 5), sample(true, "", 0)}) {
        const std::vector<char> bytes = host::fx::write(written);
        // What precedes the chunk data is 160 bytes in a bank and 60 in a program: "Robot" with 77
        // chunk bytes makes 137.
        EXPECT_EQ(bytes.size(), (written.bank ? 160u : 60u) + written.chunk.size());
        const FxFile read = host::fx::read(bytes);
        EXPECT_EQ(read.bank, written.bank);
        EXPECT_EQ(read.pluginId, written.pluginId);
        EXPECT_EQ(read.pluginVersion, written.pluginVersion);
        EXPECT_EQ(read.programCount, written.programCount);
        EXPECT_EQ(read.chunk, written.chunk);
        // Program names keep 27 bytes and their terminator; banks have none.
        EXPECT_EQ(read.programName, written.bank ? std::string() : written.programName.substr(0, 27));
    }
    // The header, byte for byte: big-endian integers in their places.
    const std::vector<char> bytes = host::fx::write(sample(false, "Ab", 2));
    const std::string head(bytes.begin(), bytes.begin() + 31);
    // The size field leaves out the first 8 bytes: 60 + 2 - 8 = 54 = 0x36. The literal is split
    // because a \x escape swallows following hex digits, such as the F of FPCh, and the length 31
    // is given because zeros would end the string early.
    EXPECT_EQ(head, std::string("CcnK\0\0\0\x36"
                                "FPCh\0\0\0\x01"
                                "x7mX\0\0\x03\xE8"
                                "\0\0\0\x01"
                                "Ab\0",
                                31));
    EXPECT_EQ(std::string(bytes.begin() + 56, bytes.begin() + 60), std::string("\0\0\0\x02", 4));
}

TEST(FxFiles, EveryShortenedFileIsRefusedAsTruncated)
{
    for (const bool bank : {true, false}) {
        const std::vector<char> whole = host::fx::write(sample(bank, "Name", 50));
        // Cuts at every length short of the whole. Below 4 bytes the magic itself is incomplete,
        // so that reason wins; from 4 on the file is recognised and must be called truncated.
        for (std::size_t n = 0; n < whole.size(); ++n) {
            const std::string why =
                errorOf(std::vector<char>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
            if (n == 0)
                EXPECT_EQ(why, "the file is empty");
            else if (n < 4)
                EXPECT_NE(why.find("no 'CcnK'"), std::string::npos) << n;
            else
                EXPECT_NE(why.find("truncated"), std::string::npos) << n << ": " << why;
        }
    }
}

TEST(FxFiles, OtherFilesAreRefusedWithTheReason)
{
    const std::vector<char> good = host::fx::write(sample(true, "", 10));
    // Overwrites bytes in a copy of the good bank without growing it, so `at` plus the patch must
    // stay within its 170 bytes.
    auto with = [&](std::size_t at, const std::string& bytes) {
        std::vector<char> out = good;
        std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        return out;
    };
    struct Case {
        std::vector<char> bytes;
        const char* reason;
    };
    const std::string garbage = "<program_bank> not a container";
    // Offset 4 holds the size, 8 the kind, 12 the format version and 156 the bank's chunk size. A
    // count of 11 is one more than the 10 bytes present; four 0xFF bytes read as -1 when signed.
    const Case cases[] = {
        {std::vector<char>(garbage.begin(), garbage.end()), "not a VST 2 bank or program file"},
        {with(8, "FxBk"), "holds a list of parameter values ('FxBk'), not a chunk"},
        {with(8, "FxCk"), "holds a list of parameter values ('FxCk'), not a chunk"},
        {with(8, "RIFF"), "unknown file kind 'RIFF'"},
        {with(12, std::string("\0\0\0\x07", 4)), "unknown format version 7"},
        {with(4, std::string("\0\0\x10\0", 4)), "truncated: its header counts 4096 bytes"},
        {with(156, std::string("\0\0\0\x0B", 4)), "truncated: its chunk counts 11 bytes, 10 follow"},
        {with(156, std::string("\xFF\xFF\xFF\xFF", 4)), "its chunk size is negative"},
    };
    for (const Case& c : cases) {
        const std::string why = errorOf(c.bytes);
        EXPECT_NE(why.find(c.reason), std::string::npos) << "wanted: " << c.reason << "\ngot: " << why;
    }
}

} // namespace
