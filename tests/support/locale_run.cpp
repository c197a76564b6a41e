// Runs a whole test program under the number conventions of another country when
// TESSA_TEST_LOCALE asks for it, as a host with a German user would set them:
//   TESSA_TEST_LOCALE=c    setlocale(LC_ALL, "de_DE.UTF-8") (a GTK host: "1,5", no grouping);
//   TESSA_TEST_LOCALE=cxx  std::locale::global(std::locale("de_DE.UTF-8")) (a C++ host: the
//                          global C++ locale, with '.' grouping thousands, and the C one with it).
// Applied again before every test, since tests that try a locale themselves restore "C". A
// missing locale fails the program: the test command's setup generates it.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale>
#include <string>

namespace {

class LocaleRun : public ::testing::EmptyTestEventListener {
  public:
    explicit LocaleRun(std::string mode) : mode_(std::move(mode)) {}

    void OnTestStart(const ::testing::TestInfo&) override
    {
        if (mode_ == "c") {
            if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) fail();
        } else if (mode_ == "cxx") {
            try {
                std::locale::global(std::locale("de_DE.UTF-8"));
            } catch (const std::exception&) {
                fail();
            }
        }
    }

  private:
    [[noreturn]] static void fail()
    {
        std::fputs("locale_run: de_DE.UTF-8 is not available (scripts/setup.sh generates it)\n", stderr);
        std::exit(2);
    }
    std::string mode_;
};

const bool registered = [] {
    const char* mode = std::getenv("TESSA_TEST_LOCALE");
    if (mode != nullptr && *mode != '\0')
        ::testing::UnitTest::GetInstance()->listeners().Append(new LocaleRun(mode));
    return true;
}();

} // namespace
