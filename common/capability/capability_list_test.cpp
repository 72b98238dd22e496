/*
 * Checks how a CCapabilityList combines several capability sets: flag queries, the encoding chosen
 * for every projector, the common rectangle rules, picture size and depth, multi-PC limits and the
 * text dumps. Each test builds its sets through a local Sets holder, adds pointers to them to one
 * or more lists, and compares the answers with fixed expectations. Most expectations are tables of
 * cases run under SCOPED_TRACE, so a failure names its case. The empty-list test pins down what
 * every query gives when no projector is present.
 */
#include "common/capability/capability_list.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "common/capability/capability_math.h"

namespace airhop {
namespace {

// A short name for the no-encoding result used throughout the tables.
constexpr int kNone = encoding::kNone;

// Sets that live as long as the test; a list only points to them.
class Sets {
 public:
  // A set of a platform without defaults (9), holding exactly the given encodings.
  CCapability& withEncodings(std::initializer_list<int> codes) {
    CCapability& set = m_sets.emplace_back(9, 0, "");
    for (int code : codes) {
      // The low byte becomes the RFB type and the high byte the sub-type; every rule field is 0.
      set.addRectEncoding(code & 0xFF, code >> 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    return set;
  }
  CCapability& platform(int platform) { return m_sets.emplace_back(platform, 0, ""); }
  // A newer platform whose effective size and depth are those of its matching frame buffer.
  CCapability& sized(int width, int height, int colorID) {
    CCapability& set = platform(5);
    set.panelResolution().setSize(width, height);
    set.addMaxResolution(colorID, width, height);
    return set;
  }
  CCapability& withRules(std::uint16_t alignX, std::uint16_t unitW, std::uint16_t minW,
                         std::uint16_t maxW, std::uint16_t thrput) {
    CCapability& set = m_sets.emplace_back(9, 0, "");
    // RFB 7 with sub-type 6 is JPEGALIGNED, whose AlignPic is kept. AlignPic is therefore set to
    // alignX, and the tests expect the same common value for both; every Y rule stays 0.
    set.addRectEncoding(7, 6, alignX, 0, unitW, 0, minW, 0, maxW, 0, thrput, alignX);
    return set;
  }

 private:
  // A deque, unlike a vector, keeps references to earlier elements valid when emplace_back adds
  // more, so sets already handed to a list by pointer stay in place.
  std::deque<CCapability> m_sets;
};

TEST(CapabilityListEmpty, AnswersEverythingForNoProjector) {
  const CCapabilityList list;
  // all() holds for an empty range, so every flag and format query answers true.
  EXPECT_TRUE(list.isSupportJPEG());
  EXPECT_TRUE(list.isSupportAES());
  EXPECT_TRUE(list.isSupportBiDirectionalTCPKeepAlive());
  EXPECT_TRUE(list.hasMPEG4AVC());
  EXPECT_TRUE(list.isSendingModeVSF());
  EXPECT_TRUE(list.mpcIsSupport());
  // isOlderPlatform holds vacuously with no sets, but isFirstOlderPlatform needs a first set; the
  // encoding choices below therefore treat an empty list as newer.
  EXPECT_TRUE(list.isOlderPlatform());
  EXPECT_FALSE(list.isFirstOlderPlatform());
  EXPECT_EQ(list.getCommonJpegEncoding(24), encoding::kJpegAligned);
  EXPECT_EQ(list.getCommonCompressEncoding(24), encoding::kLzo);
  EXPECT_EQ(list.getCommonRawEncoding(16), encoding::kRaw16);
  EXPECT_EQ(list.getCommonRawEncoding(24), encoding::kRawExAligned);
  // A depth of 8 yields no raw encoding even though no set refuses one.
  EXPECT_EQ(list.getCommonRawEncoding(8), kNone);
  EXPECT_EQ(list.getCommonBestEncoding(), encoding::kRawExAligned);
  // Sizes and rules have no values to combine and come back 0.
  EXPECT_EQ(list.getDataWidth(), 0);
  EXPECT_EQ(list.getDataHeight(), 0);
  // With no depths to compare, the asked depth alone decides: 24 gives 32.
  EXPECT_EQ(list.getDataBpp(24), 32);
  EXPECT_TRUE(list.useDataSize(1024, 768));
  // isOverMaxSize needs at least one set before it checks any size.
  EXPECT_FALSE(list.isOverMaxSize(20000, 20000));
  EXPECT_EQ(list.getCommonAlignX(), 0);
  EXPECT_EQ(list.getCommonRectMaxW(), 0);
  EXPECT_EQ(list.getCommonMaxRectDataSize(), 0);
  EXPECT_EQ(list.getCommonMpcMinVersion(), 0);
  EXPECT_EQ(list.findVideoFormat(1), nullptr);
  EXPECT_TRUE(list.getMovieFormatList().empty());
}

TEST(CapabilityListEncodings, RawExOnlyWhenTheFirstSetIsANewerPlatform) {
  Sets sets;
  CCapability& older = sets.platform(3);
  CCapability& newer = sets.platform(5);
  // Both sets decode RAWEX (RFB 7, sub-type 13); only the order differs between the two lists.
  for (CCapability* set : {&older, &newer}) set->addRectEncoding(7, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  CCapabilityList newerFirst, olderFirst;
  newerFirst.add(&newer);
  newerFirst.add(&older);
  olderFirst.add(&older);
  olderFirst.add(&newer);
  // The first set decides: a newer first set gives RAWEX, while an older first set falls back to
  // RAW32.
  EXPECT_EQ(newerFirst.getCommonRawEncoding(32), encoding::kRawEx);
  EXPECT_EQ(olderFirst.getCommonRawEncoding(32), encoding::kRaw32);
  EXPECT_TRUE(olderFirst.isFirstOlderPlatform());
  // One older set out of two does not make the list older; only the first-set query sees it.
  EXPECT_FALSE(olderFirst.isOlderPlatform());
}

TEST(CapabilityListEncodings, ChoosesWhatEveryProjectorDecodes) {
  using namespace encoding;
  // Each row gives the codes of every set, then the expected raw choices at depths 16 and 24, the
  // JPEG, compress and best choices.
  struct Case {
    const char* what;
    std::vector<std::vector<int>> sets;
    int raw16, raw24, jpeg, compress, best;
  } cases[] = {
      {"compressors", {{kLzo, kZlib, kRaw16}, {kZlib, kRaw32}}, kNone, kNone, kNone, kZlib, kZlib},
      {"jpeg", {{kJpegAligned, kJpeg, kRaw32}, {kJpeg, kRaw32}}, kRaw32, kRaw32, kJpeg, kJpeg,
       kRaw32},
      {"aligned raw", {{kRawExAligned, kRaw16}, {kRawExAligned, kRaw16}}, kRaw16, kRawExAligned,
       kRawExAligned, kRawExAligned, kRawExAligned},
      {"vok", {{kVok}, {kVok, kLzo}}, kNone, kNone, kNone, kVok, kVok},
      {"nothing shared", {{kLzo}, {kZlib}}, kNone, kNone, kNone, kNone, kNone},
      {"one set counted twice", {{kLzoEx, kRaw16}}, kRaw16, kRaw16, kRaw16, kRaw16, kRaw16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sets sets;
    CCapabilityList list;
    for (const auto& codes : c.sets) {
      CCapability& set = sets.withEncodings({});
      for (int code : codes) set.addRectEncoding(code & 0xFF, code >> 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
      list.add(&set);
      // A one-set row adds the same pointer twice, checking that a duplicate leaves the choice
      // unchanged.
      if (c.sets.size() == 1) list.add(&set);
    }
    EXPECT_EQ(list.getCommonRawEncoding(16), c.raw16);
    EXPECT_EQ(list.getCommonRawEncoding(24), c.raw24);
    EXPECT_EQ(list.getCommonJpegEncoding(24), c.jpeg);
    EXPECT_EQ(list.getCommonCompressEncoding(24), c.compress);
    EXPECT_EQ(list.getCommonBestEncoding(), c.best);
  }
}

TEST(CapabilityListRules, CombinesTheRulesOfEveryProjector) {
  struct Rules {
    std::uint16_t alignX, unitW, minW, maxW, thrput;
  };
  // Row one skips the zeros: alignments 8 and 12 give lcm 24, units 8 and 4 give 8, minimums 16
  // and 32 give 32. 257 and 263 are both prime, so their lcm is their product, 67591. 65535 and
  // 65534 are consecutive and share no factor, so their lcm is their product, which the expected
  // saturation puts above kLcmLimit.
  struct Case {
    const char* what;
    std::vector<Rules> sets;
    int alignX, unitW, minW, maxW, thrput;
  } cases[] = {
      {"zeros take no part", {{8, 8, 16, 0, 0}, {0, 0, 0, 640, 0}, {12, 4, 32, 0, 90}},
       24, 8, 32, 640, 90},
      {"smallest maximum", {{16, 16, 16, 512, 100}, {16, 32, 64, 256, 50}}, 16, 32, 64, 256, 50},
      {"lcm above 16 bits kept whole", {{257, 1, 1, 640, 0}, {263, 1, 1, 640, 0}}, 67591, 1, 1,
       640, 0},
      {"lcm saturates", {{65535, 65535, 1, 100, 0}, {65534, 65534, 1, 0, 0}},
       static_cast<int>(capmath::kLcmLimit), static_cast<int>(capmath::kLcmLimit), 1, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sets sets;
    CCapabilityList list;
    for (const Rules& r : c.sets) list.add(&sets.withRules(r.alignX, r.unitW, r.minW, r.maxW, r.thrput));
    EXPECT_EQ(list.getCommonAlignX(), c.alignX);
    EXPECT_EQ(list.getCommonAlignPic(), c.alignX);
    EXPECT_EQ(list.getCommonRectUnitW(), c.unitW);
    EXPECT_EQ(list.getCommonRectMinW(), c.minW);
    EXPECT_EQ(list.getCommonRectMaxW(), c.maxW);
    EXPECT_EQ(list.getCommonThrput(), c.thrput);
    // Every set has AlignY 0 and zeros take no part, so the common value is 0.
    EXPECT_EQ(list.getCommonAlignY(), 0);
  }
}

TEST(CapabilityListRules, UnmeetableRulesReachTheCallerWhole) {
  // Alignments 257 and 263 need 67591, above the common maximum of 4096. Cut to 16 bits the
  // alignment would read 2055 and pass for a valid rule; in full it stays above the maximum, so
  // the rule check of the rectangle cutting refuses it.
  Sets sets;
  CCapabilityList list;
  list.add(&sets.withRules(257, 8, 16, 4096, 0));
  list.add(&sets.withRules(263, 8, 16, 0, 0));
  EXPECT_EQ(list.getCommonAlignX(), 67591);
  EXPECT_EQ(list.getCommonRectMaxW(), 4096);
  EXPECT_GT(list.getCommonAlignX(), list.getCommonRectMaxW());
}

TEST(CapabilityListSize, DepthFollowsTheProjectorsOrTheAskedDepth) {
  // Equal depths win whatever is asked, so both 16 with 8 asked gives 16. Differing depths follow
  // the asked depth: 32 for 24, 16 for 16, 0 for 15.
  struct Case {
    const char* what;
    std::vector<int> colorIDs;  // 1: 16 bits, 8: 32 bits
    int asked, bpp;
  } cases[] = {
      {"16 and 32 differ", {1, 8}, 24, 32},  {"16 and 32 differ, 16 asked", {1, 8}, 16, 16},
      {"both 16", {1, 1}, 24, 16},           {"both 16, 8 asked", {1, 1}, 8, 16},
      {"both 32", {8, 8}, 16, 32},           {"differ, odd depth", {1, 8}, 15, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sets sets;
    CCapabilityList list;
    // Every set is 1024x768, so only the colorIDs differ between sets.
    for (int colorID : c.colorIDs) list.add(&sets.sized(1024, 768, colorID));
    EXPECT_EQ(list.getDataBpp(c.asked), c.bpp);
  }
}

TEST(CapabilityListSize, SmallestSizeAndWhenToUseIt) {
  Sets sets;
  CCapabilityList one;
  one.add(&sets.sized(1024, 768, 8));
  EXPECT_EQ(one.getDataWidth(), 1024);
  EXPECT_EQ(one.getDataHeight(), 768);
  EXPECT_FALSE(one.useDataSize(1280, 1024));
  EXPECT_TRUE(one.useDataSize(1920, 1080));
  EXPECT_TRUE(one.useDataSize(1280, 1700));
  EXPECT_TRUE(one.useDataSize(1280, 1280));
  EXPECT_FALSE(one.useDataSize(1600, 1200));
  // Both sides must differ: 1024x1024 shares the width and is not a different size.
  EXPECT_TRUE(one.isDifferentDataSize(1280, 1024));
  EXPECT_FALSE(one.isDifferentDataSize(1024, 1024));
  // 16384 on each side is still accepted; 16385 on one side is over.
  EXPECT_TRUE(one.isOverMaxSize(16385, 100));
  EXPECT_FALSE(one.isOverMaxSize(16384, 16384));

  // The copy holds the same pointers; adding to it leaves the list one with its single set.
  CCapabilityList two = one;
  two.add(&sets.sized(800, 600, 8));
  EXPECT_EQ(two.getDataWidth(), 800);
  EXPECT_EQ(two.getDataHeight(), 600);
  // With 800x600 now the smallest size, 1280x1024 uses the data size, unlike with the one-set
  // list.
  EXPECT_TRUE(two.useDataSize(1280, 1024));

  CCapabilityList portrait;
  portrait.add(&sets.sized(600, 800, 8));
  EXPECT_TRUE(portrait.useDataSize(1280, 1024));

  CCapabilityList older;
  // A platform 4 set with no resolution added still reports a width of 1024.
  older.add(&sets.platform(4));
  EXPECT_EQ(older.getDataWidth(), 1024);
  EXPECT_TRUE(older.useDataSize(1280, 1024));
}

TEST(CapabilityListLimits, DataSizeAndMultiPC) {
  Sets sets;
  CCapabilityList list;
  const std::uint16_t sizes[] = {0, 4096, 8192};
  // Six multi-PC bytes per set, written with setByte into each set's multiPC record.
  const std::uint8_t mpc[3][6] = {{1, 5, 1, 4, 2, 1}, {1, 3, 3, 8, 1, 0}, {0, 4, 2, 6, 3, 2}};
  for (int i = 0; i < 3; ++i) {
    CCapability& set = sets.platform(9);
    set.projectorFunction().setMaxRectDataSize(sizes[i]);
    for (int b = 0; b < 6; ++b) set.multiPC().setByte(b, mpc[i][b]);
    list.add(&set);
  }
  // The 0 size is skipped, so 4096 rather than 0 is the smallest.
  EXPECT_EQ(list.getCommonMaxRectDataSize(), 4096);
  EXPECT_EQ(list.getCommonMpcMaxVersion(), 3);
  EXPECT_EQ(list.getCommonMpcMinVersion(), 3);
  EXPECT_EQ(list.getCommonMpcMaxUser(), 4);
  EXPECT_EQ(list.getCommonMpcMaxDisplay(), 1);
  // The 0 survives because multi-PC limits do not skip zeros.
  EXPECT_EQ(list.getCommonMpcMaxAudio(), 0);
  EXPECT_FALSE(list.mpcIsSupport());
  // A null pointer is not added, and add still returns the count, 3.
  EXPECT_EQ(list.add(nullptr), 3);
}

TEST(CapabilityListFlags, TrueOnlyWhenEveryProjectorSaysSo) {
  Sets sets;
  CCapability& a = sets.platform(3);  // DES, AES, StretchJPEG
  CCapability& b = sets.platform(1);  // DES only
  CCapabilityList list;
  list.add(&a);
  EXPECT_TRUE(list.isSupportAES());
  EXPECT_TRUE(list.isSupportStretchJPEG());
  // Adding b takes away what only a offers: AES and StretchJPEG turn false, while DES, which both
  // share, stays true.
  list.add(&b);
  EXPECT_TRUE(list.isSupportDES());
  EXPECT_FALSE(list.isSupportAES());
  EXPECT_FALSE(list.isSupportStretchJPEG());
  EXPECT_FALSE(list.isSupportDynamicResolutionChange());
  EXPECT_TRUE(list.isSupportRectWithHeader());
  EXPECT_FALSE(list.isSupportRectWithoutHeader());
  // Both sets are of older platforms, so the every-set query holds.
  EXPECT_TRUE(list.isOlderPlatform());
}

TEST(CapabilityListMovies, VideoFormatsOfEveryProjector) {
  Sets sets;
  CCapability& avc = sets.platform(9);
  avc.addMovieFormat(MovieFormat::kMPEG4AVC, 0, 8, 0, 1280, 720, 50, 30, 0, 0);
  CCapability& asp = sets.platform(9);
  asp.addMovieFormat(MovieFormat::kMPEG4ASP, 0, 8, 0, 720, 576, 50, 30, 0, 0);
  CCapabilityList list;
  list.add(&asp);
  list.add(&avc);
  // Each set has only one of the two formats, so neither format alone holds for every set. A mask
  // with both bits, though, finds a bit in each set.
  EXPECT_FALSE(list.hasMPEG4AVC());
  EXPECT_FALSE(list.hasMPEG4ASP());
  EXPECT_TRUE(list.hasVideoFormat(MovieFormat::kMPEG4AVC | MovieFormat::kMPEG4ASP));
  // asp comes first but has no AVC bit, so the search moves on to avc's first format.
  EXPECT_EQ(list.findVideoFormat(MovieFormat::kMPEG4AVC), &avc.getMovieFormatList()[0]);
  // The movie format list is the first set's, here asp's, returned by reference.
  EXPECT_EQ(&list.getMovieFormatList(), &asp.getMovieFormatList());
  EXPECT_FALSE(list.isSendingModeVLC());
  CCapabilityList defaults;
  defaults.add(&sets.platform(5));
  // A platform 5 set with nothing added reports VLC and WMV8, whereas the platform 9 sets above
  // answer false for VLC.
  EXPECT_TRUE(defaults.isSendingModeVLC());
  EXPECT_TRUE(defaults.hasWMV8());
}

TEST(CapabilityListDump, FramesEachSet) {
  Sets sets;
  CCapabilityList list;
  CCapability& set = sets.platform(9);
  list.add(&set);
  list.add(&set);
  // The same set added twice is printed twice.
  EXPECT_EQ(list.toString(), set.toString() + "\n\n" + set.toString() + "\n\n");
  std::ostringstream records, expected;
  list.dumpRecords(records);
  // Forty '=' characters, the separator dumpRecords writes before and after each set.
  const std::string rule(40, '=');
  for (int i = 0; i < 2; ++i) {
    expected << rule << "\n";
    set.dumpRecords(expected);
    expected << rule << "\n";
  }
  EXPECT_EQ(records.str(), expected.str());
  std::ostringstream bytes, expectedBytes;
  list.dumpBytes(bytes);
  for (int i = 0; i < 2; ++i) {
    expectedBytes << "\n";
    set.dumpBytes(expectedBytes);
  }
  EXPECT_EQ(bytes.str(), expectedBytes.str());
}

}  // namespace
}  // namespace airhop
