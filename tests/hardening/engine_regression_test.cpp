// Findings of the engine's text interface, driven directly (the host reaches it only through the
// plug-in's chunks and parameter indexes).
#include "framework/IKorUnit.h"

#include <gtest/gtest.h>

#include <memory>

// parameterUnit enters an unlisted name into the name index (as position 0). Such a name must
// still be ignored by setParameter whatever its text; it threw the lexical conversion's error
// for a text that is not a number, as only a table name should.
TEST(EngineHardening, NameEnteredByParameterUnitIsStillUnlisted)
{
    std::unique_ptr<kor::IKorProcessingUnit<float>> engine(kor::createTessaloquin<float>());
    engine->setProgramIndex(0);
    EXPECT_EQ(engine->parameterUnit("no such name"), "");
    const std::string before = engine->program();
    EXPECT_NO_THROW(engine->setParameter("no such name", "not a number", true));
    EXPECT_NO_THROW(engine->setParameter("no such name", "0.5", false));
    EXPECT_EQ(engine->program(), before);
}
