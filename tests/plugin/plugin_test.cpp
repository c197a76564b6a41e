// Tessaloquin.so driven through the binary interface only.
#include "plugin_host.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <clocale>
#include <cmath>
#include <locale>

using testhost::Plugin;

// Reads the record's fields straight from memory and its texts through dispatch, so both ways a
// host learns about the plug-in are covered. The record pointer is asserted first because it is
// null when the module fails to load.
TEST(Plugin, IdentityShapeAndExports)
{
    Plugin p;
    ASSERT_NE(p.effect(), nullptr) << p.error();
    AEffect* e = p.effect();
    EXPECT_EQ(e->magic, vst2::kEffectMagic);
    EXPECT_EQ(e->numPrograms, 16);
    EXPECT_EQ(e->numParams, 13);
    EXPECT_EQ(e->numInputs, 4);
    EXPECT_EQ(e->numOutputs, 4);
    EXPECT_EQ(e->uniqueID, 0x78376D58);
    // The mask picks out three flags: further bits may be set in the record without failing here,
    // while a missing one of the three does.
    EXPECT_EQ(e->flags & (vst2::kFlagHasEditor | vst2::kFlagCanReplacing | vst2::kFlagProgramChunks),
              vst2::kFlagCanReplacing | vst2::kFlagProgramChunks | vst2::kFlagHasEditor);
    EXPECT_EQ(e->version, 1);
    EXPECT_NE(e->processReplacing, nullptr);
    EXPECT_EQ(p.text(vst2::kEffGetEffectName), "Tessaloquin");
    EXPECT_EQ(p.text(vst2::kEffGetProductString), "Tessaloquin");
    EXPECT_EQ(p.text(vst2::kEffGetVendorString), "korvenal");
    EXPECT_EQ(p.dispatch(vst2::kEffGetVendorVersion), 1000);
    EXPECT_EQ(p.dispatch(vst2::kEffGetPlugCategory), 1);
    EXPECT_EQ(p.dispatch(vst2::kEffGetProgram), 0);
    EXPECT_EQ(p.text(vst2::kEffGetProgramName), "Init 1");
    // Older hosts look the entry point up under the name main. The check finds the exported symbol
    // without calling it.
    EXPECT_NE(dlsym(p.handle(), "main"), nullptr);
}

TEST(Plugin, RefusesAHostWithoutVersion)
{
    // The host context is shared by the whole process and matters while an instance is being made,
    // so the version is zeroed before the constructor runs. The expectation below does not return
    // on failure, which lets the restoring line run for later tests.
    host::hostContext().interfaceVersion = 0;
    {
        Plugin p;
        EXPECT_EQ(p.effect(), nullptr);
    }
    host::hostContext().interfaceVersion = vst2::kInterfaceVersion;
}

TEST(Plugin, ParametersByIndex)
{
    Plugin p;
    AEffect* e = p.effect();
    EXPECT_EQ(p.text(vst2::kEffGetParamName, 1), "stereo link");
    EXPECT_EQ(p.text(vst2::kEffGetParamName, 10), "decode rotate");
    EXPECT_EQ(p.text(vst2::kEffGetParamName, 13), "out");
    // text() hands over 300 bytes of 'Z' with a terminator in the last, so 299 of them coming back
    // means that nothing was written for that index.
    const std::string untouched(299, 'Z');
    EXPECT_EQ(p.text(vst2::kEffGetParamName, 14), untouched);
    EXPECT_EQ(p.text(vst2::kEffGetParamDisplay, -1), untouched);
    EXPECT_EQ(p.text(vst2::kEffGetParamLabel, 99), untouched);

    // Five methods, numbered 0 to 4, share the span 0..1: 0.5 * 4 = 2 is "code+decode" and 1.0 * 4
    // = 4 is "decode td".
    e->setParameter(e, 5, 0.5f);
    EXPECT_EQ(p.text(vst2::kEffGetParamDisplay, 5), "code+decode");
    e->setParameter(e, 5, 1.0f);
    EXPECT_EQ(p.text(vst2::kEffGetParamDisplay, 5), "decode td");
    // The switch turns on above one half, so exactly 0.5 still reads as off.
    e->setParameter(e, 1, 0.5f);
    EXPECT_EQ(p.text(vst2::kEffGetParamDisplay, 1), "off");
    e->setParameter(e, 1, 0.51f);
    EXPECT_EQ(p.text(vst2::kEffGetParamDisplay, 1), "on");
    // Order runs from 2 to 40: 2 + 0.51 * 38 = 21.38, shown as 21. The host still reads back its
    // own 0.51, not the 0.5 that a whole 21 would give.
    e->setParameter(e, 0, 0.51f);
    EXPECT_EQ(p.text(vst2::kEffGetParamDisplay, 0), "21");
    EXPECT_EQ(e->getParameter(e, 0), 0.51f);
    e->setParameter(e, 8, 1.0f);
    EXPECT_EQ(p.text(vst2::kEffGetParamDisplay, 8), "50.0");
    EXPECT_EQ(p.text(vst2::kEffGetParamLabel, 8), "%");
    EXPECT_EQ(e->getParameter(e, 8), 1.0f);
    // 20 * log10(0.5) = -6.02.
    e->setParameter(e, 13, 0.5f);
    EXPECT_EQ(p.text(vst2::kEffGetParamDisplay, 13), "-6.02");
    EXPECT_EQ(p.text(vst2::kEffGetParamLabel, 13), "dB");
    EXPECT_EQ(p.text(vst2::kEffGetParamLabel, 6), "Hz");
    EXPECT_EQ(p.text(vst2::kEffGetParamLabel, 0), "");

    // The bank chunk covers the programs together, so comparing it catches a stray write to
    // whichever program or field an invalid index or a NaN might have reached.
    const std::string bank = p.chunk(false);
    e->setParameter(e, 14, 1.0f);
    e->setParameter(e, -1, 1.0f);
    e->setParameter(e, 3, std::nanf(""));
    EXPECT_EQ(p.chunk(false), bank);
    EXPECT_EQ(e->getParameter(e, -1), 0.f);
    EXPECT_EQ(e->getParameter(e, 14), 0.f);
}

TEST(Plugin, ProgramsAndNames)
{
    Plugin p;
    // The program number travels in the value argument and counts from 0, while the default names
    // count from 1.
    p.dispatch(vst2::kEffSetProgram, 0, 3);
    EXPECT_EQ(p.dispatch(vst2::kEffGetProgram), 3);
    EXPECT_EQ(p.text(vst2::kEffGetProgramName), "Init 4");
    char name[300];
    std::memset(name, 'Z', sizeof name);
    EXPECT_EQ(p.dispatch(vst2::kEffGetProgramNameIndexed, 15, 0, name), 1);
    EXPECT_STREQ(name, "Init 16");
    // Refilled so that the "Init 16" of the call before cannot hide a write: index 16 answers 0
    // and leaves the first byte a 'Z'.
    std::memset(name, 'Z', sizeof name);
    EXPECT_EQ(p.dispatch(vst2::kEffGetProgramNameIndexed, 16, 0, name), 0);
    EXPECT_EQ(name[0], 'Z');
    p.dispatch(vst2::kEffSetProgram, 0, 16); // not a program: ignored by the interface
    EXPECT_EQ(p.dispatch(vst2::kEffGetProgram), 3);

    // A long program name is stored whole but reaches a host buffer cut to 24 bytes.
    char longName[] = "A very long program name that no host buffer holds";
    // Renames the current program, still number 3, which is also the one that the program chunk
    // below saves.
    p.dispatch(vst2::kEffSetProgramName, 0, 0, longName);
    std::memset(name, 'Z', sizeof name);
    p.dispatch(vst2::kEffGetProgramName, 0, 0, name);
    // 23 characters and the terminator fill the 24 bytes. The next byte, name[24], must still hold
    // its 'Z'.
    EXPECT_EQ(std::string(name), std::string(longName).substr(0, 23));
    EXPECT_EQ(name[24], 'Z');
    EXPECT_NE(p.chunk(true).find(longName), std::string::npos);
}

TEST(Plugin, ChunksRoundTripAndSurviveGarbage)
{
    Plugin p;
    AEffect* e = p.effect();
    // Programs 0 and 2 both leave their defaults, so the restored bank has to carry more than the
    // current program.
    e->setParameter(e, 12, 0.25f);
    p.dispatch(vst2::kEffSetProgram, 0, 2);
    e->setParameter(e, 0, 0.9f);
    const std::string bank = p.chunk(false);
    const std::string program = p.chunk(true);
    EXPECT_NE(bank.find("<program_bank"), std::string::npos);
    // The blank after "<program" keeps this search from matching "<program_bank".
    EXPECT_NE(program.find("<program "), std::string::npos);

    // Restored in another instance, the bank reads back byte for byte.
    Plugin q;
    EXPECT_EQ(q.setChunk(bank, false), static_cast<intptr_t>(bank.size()));
    EXPECT_EQ(q.chunk(false), bank);

    // Garbage, an empty chunk and a foreign document leave the state as it was.
    const std::string before = q.chunk(false);
    // A refused chunk is still answered with its length, so the unchanged bank is the evidence of
    // refusal. The three-byte text needs an explicit length because it begins with a zero byte.
    for (const std::string& bad :
         {std::string("garbage"), std::string(), std::string("\0\1\2", 3),
          std::string("<program_bank plugin=\"x\"/>"),
          std::string("<program plugin=\"tessaloquin\"><order>4.0x</order></program>")}) {
        EXPECT_EQ(q.setChunk(bad, false), static_cast<intptr_t>(bad.size()));
        EXPECT_EQ(q.setChunk(bad, true), static_cast<intptr_t>(bad.size()));
        EXPECT_EQ(q.chunk(false), before);
    }
    // A program chunk replaces only the current program.
    q.dispatch(vst2::kEffSetProgram, 0, 5);
    // The chunk was saved from program 2 and lands in slot 5 with its name, which is why the slot
    // then reads "Init 3" and not "Init 6".
    EXPECT_EQ(q.setChunk(program, true), static_cast<intptr_t>(program.size()));
    EXPECT_EQ(q.chunk(true), program);
    EXPECT_EQ(q.text(vst2::kEffGetProgramName), "Init 3");
}

TEST(Plugin, ProcessesEveryMethod)
{
    Plugin p;
    AEffect* e = p.effect();
    p.dispatch(vst2::kEffMainsChanged, 0, 1);
    std::vector<std::vector<float>> in(4, std::vector<float>(256)), out(4, std::vector<float>(256, 7.f));
    for (int i = 0; i < 256; ++i)
        for (auto& ch : in)
            ch[static_cast<std::size_t>(i)] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    // The outputs were filled with 7 beforehand, so a call with zero frames would show it if it
    // wrote a sample.
    p.process(in, out, 0);
    EXPECT_EQ(out[0][0], 7.f);
    // The five values land exactly on methods 0 to 4, as in 0.75 * 4 = 3. The instance is not
    // reset in between, so a method runs on whatever state the one before it left.
    for (float method : {0.f, 0.25f, 0.5f, 0.75f, 1.f}) {
        e->setParameter(e, 5, method);
        for (int b = 0; b < 20; ++b)
            p.process(in, out, 256);
        for (const auto& ch : out)
            for (float v : ch)
                ASSERT_TRUE(std::isfinite(v));
    }
    p.dispatch(vst2::kEffMainsChanged, 0, 0);
    p.dispatch(vst2::kEffMainsChanged, 0, 1);
}

// GTK hosts set LC_NUMERIC from the user's locale, C++ hosts the global C++ locale (which reads
// "0.5" as nothing and "1.000" as a thousand): the program applied at construction, parameter
// values, display texts and chunks follow neither.
TEST(Plugin, CommaDecimalLocale)
{
    // Copied into a string because the pointer setlocale returns may be overwritten by the next
    // call.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // The first pass changes the C locale alone. The second goes through std::locale::global,
    // which sets the C locale too when the new locale has a name.
    for (const bool cxx : {false, true}) {
        SCOPED_TRACE(cxx ? "std::locale::global" : "setlocale");
        std::locale previous;
        if (cxx)
            previous = std::locale::global(std::locale("de_DE.UTF-8"));
        else
            ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
                << "scripts/setup.sh generates de_DE.UTF-8";
        {
            // Both instances live inside these braces, so they are made and closed while the comma
            // locale is in force.
            Plugin p;
            AEffect* e = p.effect();
            // Program 0 ("Init 1": order 4, code rate 0.1) is in force from the start.
            EXPECT_EQ(p.text(vst2::kEffGetParamDisplay, 0), "4");
            EXPECT_EQ(p.text(vst2::kEffGetParamDisplay, 3), "0.100");
            EXPECT_EQ(p.text(vst2::kEffGetParamDisplay, 11), "100.0");
            e->setParameter(e, 3, 0.7f);
            EXPECT_EQ(p.text(vst2::kEffGetParamDisplay, 3), "0.700");
            EXPECT_EQ(e->getParameter(e, 3), 0.7f);
            EXPECT_NE(p.chunk(true).find("<coding_rate>0.699999988</coding_rate>"), std::string::npos);
            Plugin q;
            q.setChunk(p.chunk(false), false);
            EXPECT_EQ(q.chunk(false), p.chunk(false));
            EXPECT_EQ(q.effect()->getParameter(q.effect(), 3), 0.7f);
            std::string program = p.chunk(true);
            // This must be the exact nine-digit text of 0.7f, since replace() throws when the
            // search finds nothing. The new value 0.25 is exact as a float, which allows the plain
            // comparison below.
            const std::string rate = "<coding_rate>0.699999988</coding_rate>";
            program.replace(program.find(rate), rate.size(), "<coding_rate>0.25</coding_rate>");
            q.setChunk(program, true);
            EXPECT_EQ(q.effect()->getParameter(q.effect(), 3), 0.25f);
        }
        if (cxx) std::locale::global(previous);
    }
    std::setlocale(LC_ALL, saved.c_str());
}

// A host that answered 44.1 kHz when the plug-in was made and then sets 96 kHz (as a DAW does
// when a session opens at its own rate): the lines of "code fd" stay at the same frequencies in
// Hz, where a decoder at that rate looks for them.
TEST(Plugin, TheHostsSampleRateReachesTheEngine)
{
    double strongest[2] = {0, 0};
    int which = 0;
    for (double rate : {44100.0, 96000.0}) {
        Plugin p;
        AEffect* e = p.effect();
        // The rate and the parameters are set while the plug-in is switched off; processing starts
        // after the switch-on below.
        p.dispatch(vst2::kEffMainsChanged, 0, 0);
        p.dispatch(vst2::kEffSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
        e->setParameter(e, 5, 0.f);   // code fd
        e->setParameter(e, 0, 0.f);   // order 2
        e->setParameter(e, 6, 0.52f); // cfd freq 260 Hz
        p.dispatch(vst2::kEffMainsChanged, 0, 1);
        // One second of samples at either rate.
        const std::size_t block = 512, n = static_cast<std::size_t>(rate);
        std::vector<std::vector<float>> in(4, std::vector<float>(block)), out(4, std::vector<float>(block));
        std::vector<float> side;
        for (std::size_t pos = 0; pos < n; pos += block) {
            // The phase comes from pos + i, so the 150 Hz tone runs on unbroken from block to
            // block.
            for (std::size_t i = 0; i < block; ++i)
                in[0][i] = in[1][i] =
                    0.5f *
                    static_cast<float>(std::sin(2.0 * M_PI * 150.0 * static_cast<double>(pos + i) / rate));
            p.process(in, out, static_cast<int32_t>(block));
            // Keeps the second half second, after the start has settled. At 44.1 kHz the first
            // block kept begins at 44 * 512 = 22528.
            if (pos >= n / 2) side.insert(side.end(), out[2].begin(), out[2].end());
        }
        double best = 0, bestPower = -1;
        // One Fourier sum every 5 Hz. Dividing by the rate puts both runs on the same scale in Hz,
        // and adding the squares of the two sums makes the phase at which the kept stretch begins
        // irrelevant.
        for (double f = 50.0; f <= 2000.0; f += 5.0) {
            double re = 0, im = 0;
            for (std::size_t i = 0; i < side.size(); ++i) {
                const double ph = 2.0 * M_PI * f * static_cast<double>(i) / rate;
                re += side[i] * std::cos(ph);
                im += side[i] * std::sin(ph);
            }
            if (re * re + im * im > bestPower) {
                bestPower = re * re + im * im;
                best = f;
            }
        }
        strongest[which++] = best;
    }
    // Within one detector bin (1024 to a frame) of each other.
    EXPECT_NEAR(strongest[1], strongest[0], 96000.0 / 1024.0) << strongest[0] << " Hz at 44.1 kHz";
}
