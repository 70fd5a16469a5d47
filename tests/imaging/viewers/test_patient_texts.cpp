// The patient and study texts of the overlay, read from real files: one
// table of element sets against the JSON read back key by key.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "imaging/viewers/isDcmTextReader.h"
#include "toolkit/foundation/NSJson.h"
#include "tools/dcmfixtures/fixtures.h"
#include "viewer_support.h"

using isImageSDK::readPatientInfoFile;

namespace {

namespace fs = std::filesystem;

// Every test builds its paths by appending a bare file name to this folder string, so each test's
// files land in the same place.
const std::string& scratch() { return viewertest::scratchFolder("patient-texts"); }

// Packs the group into the high 16 bits and the element into the low 16, so tag(0x0010, 0x0010)
// gives 0x00100010; the constants below use this to name elements of the fixture file.
constexpr uint32_t tag(uint16_t group, uint16_t element) { return uint32_t(group) << 16 | element; }

// Elements of the fixture file that the rows below change.
constexpr uint32_t kInstitution = tag(0x0008, 0x0080), kStudyDate = tag(0x0008, 0x0020),
                   kSeriesDate = tag(0x0008, 0x0021), kAcqDate = tag(0x0008, 0x0022),
                   kStudyTime = tag(0x0008, 0x0030), kSeriesTime = tag(0x0008, 0x0031),
                   kAcqTime = tag(0x0008, 0x0032), kStudyDesc = tag(0x0008, 0x1030),
                   kSeriesDesc = tag(0x0008, 0x103E), kName = tag(0x0010, 0x0010),
                   kBirth = tag(0x0010, 0x0030), kSex = tag(0x0010, 0x0040), kAge = tag(0x0010, 0x1010),
                   kWeight = tag(0x0010, 0x1030), kProtocol = tag(0x0018, 0x1030), kStudyId = tag(0x0020, 0x0010),
                   kSeriesNumber = tag(0x0020, 0x0011);

// Only presence is reported; the value span that findJsonValue writes into start and end is thrown
// away. The table rows need this to tell a missing key apart from one that is present.
bool hasKey(const std::string& json, const char* key) {
  size_t start = 0, end = 0;
  return NSUI::UIJson::findJsonValue(json, key, start, end);
}

}  // namespace

// The fixture file alone: study 1, series 3, series 2024-01-02 10:20:00,
// patient FIXTURE^ct_s16, F, born 19700101, 75 kg, series description; no
// institution. The whole text shows the key order.
TEST(PatientTexts, FixtureFileGivesTheKeysInOrder) {
  const std::string path = scratch() + "plain.dcm";
  // An empty element list writes the fixture file without changes, so this is the baseline that
  // every row of the next test changes.
  dcmfixtures::writeTagged(path, {});
  std::string json;
  ASSERT_TRUE(readPatientInfoFile(path, json));
  // Comparing the whole string checks the key order as well as the values, and that no "hospital"
  // key appears when the institution is missing.
  EXPECT_EQ(json,
            "{\"studyID\":\"1\",\"seriesID\":\"3\",\"seriesTime\":\"2024.01.02 10:20:00\","
            "\"patient\":\"FIXTURE^ct_s16\",\"patientInfo\":\"F 1970.01.01 W=75\",\"imageDesc\":\"fixture ct_s16\"}");
}

TEST(PatientTexts, ElementSetsGiveTheirTexts) {
  // One table case: elements to set in the fixture file, and expected key values read back from
  // the JSON.
  struct Row {
    const char* what;
    // Pairs of packed tag and value; a row may set several elements at once to reach a fallback,
    // such as clearing both series and study dates.
    std::vector<std::pair<uint32_t, std::string>> elements;
    // Expected values; null: the key is absent.
    std::vector<std::pair<const char*, const char*>> expect;
  };
  // Named so that a row reads as an expectation that the key is missing from the JSON altogether.
  const char* const absent = nullptr;
  const Row rows[] = {
      {"comma in the institution", {{kInstitution, "A, B"}}, {{"hospital", "A_ B"}}},
      {"series date and time with a fraction",
       {{kSeriesDate, "20170815"}, {kSeriesTime, "093012.5"}},
       {{"seriesTime", "2017.08.15 09:30:12"}}},
      {"study date and time when the series has none",
       {{kSeriesDate, ""}, {kSeriesTime, ""}, {kStudyDate, "20200304"}, {kStudyTime, "111213"}},
       {{"seriesTime", "2020.03.04 11:12:13"}}},
      {"acquisition date and time when series and study have none",
       {{kSeriesDate, ""}, {kSeriesTime, ""}, {kStudyDate, ""}, {kStudyTime, ""}, {kAcqDate, "20190203"},
        {kAcqTime, "040506"}},
       {{"seriesTime", "2019.02.03 04:05:06"}}},
      {"a time of hours and minutes", {{kSeriesTime, "0930"}}, {{"seriesTime", "2024.01.02 09:30"}}},
      {"a time of hours alone", {{kSeriesTime, "09"}}, {{"seriesTime", "2024.01.02 09"}}},
      {"a time written with colons", {{kSeriesTime, "09:30:15.25"}}, {{"seriesTime", "2024.01.02 09:30:15"}}},
      {"a date written with dots", {{kSeriesDate, "2017.08.15"}}, {{"seriesTime", "2017.08.15 10:20:00"}}},
      {"a time without any date", {{kSeriesDate, ""}, {kStudyDate, ""}}, {{"seriesTime", " 10:20:00"}}},
      {"no time: no series time", {{kSeriesTime, ""}, {kStudyTime, ""}}, {{"seriesTime", absent}}},
      {"sex, age and weight", {{kSex, "M"}, {kAge, "045Y"}, {kWeight, "72"}}, {{"patientInfo", "M 045Y W=72"}}},
      {"a birth date without an age", {{kBirth, "19600101"}, {kWeight, ""}}, {{"patientInfo", "F 1960.01.01"}}},
      {"sex 0000, birth date, weight 0", {{kSex, "0000"}, {kWeight, "0"}}, {{"patientInfo", " 1970.01.01"}}},
      {"a weight of zero written with decimals", {{kWeight, "0.000000"}}, {{"patientInfo", "F 1970.01.01"}}},
      {"a weight that is not a number", {{kWeight, "unknown"}}, {{"patientInfo", "F 1970.01.01"}}},
      {"a negative weight", {{kWeight, "-3"}}, {{"patientInfo", "F 1970.01.01"}}},
      {"a weight with many decimals: one", {{kWeight, "100.6975189494"}}, {{"patientInfo", "F 1970.01.01 W=100.7"}}},
      {"a weight with blanks and one decimal", {{kWeight, " 61.5 "}}, {{"patientInfo", "F 1970.01.01 W=61.5"}}},
      {"a weight that rounds to whole kilograms", {{kWeight, "72.04"}}, {{"patientInfo", "F 1970.01.01 W=72"}}},
      {"nothing about the patient", {{kSex, ""}, {kBirth, ""}, {kWeight, ""}}, {{"patientInfo", ""}}},
      {"protocol name first", {{kProtocol, "HEAD ROUTINE"}}, {{"imageDesc", "HEAD ROUTINE"}}},
      {"no protocol name: series description", {{kProtocol, ""}}, {{"imageDesc", "fixture ct_s16"}}},
      {"a protocol name of blanks counts as none", {{kProtocol, "  "}}, {{"imageDesc", "fixture ct_s16"}}},
      {"study description last", {{kSeriesDesc, ""}, {kStudyDesc, "BRAIN"}}, {{"imageDesc", "BRAIN"}}},
      {"no description at all", {{kSeriesDesc, ""}}, {{"imageDesc", absent}}},
      {"no study id, series number or name",
       {{kStudyId, ""}, {kSeriesNumber, ""}, {kName, ""}},
       {{"studyID", absent}, {"seriesID", absent}, {"patient", absent}, {"patientInfo", "F 1970.01.01 W=75"}}},
      {"quotes, commas, braces and a backslash",
       {{kName, "O\"Brien, {Pat}\\Alias"}, {kProtocol, "a \"b\", {c}: d\\e"}},
       {{"patient", "O\"Brien, {Pat}\\Alias"}, {"imageDesc", "a \"b\", {c}: d\\e"}}},
  };
  // Numbers the rows so each one writes its own file rather than reusing another row's.
  int n = 0;
  for (const Row& row : rows) {
    // The row's description is attached to every failure inside this iteration, and the key trace
    // below nests under it.
    SCOPED_TRACE(row.what);
    const std::string path = scratch() + "row" + std::to_string(n++) + ".dcm";
    dcmfixtures::writeTagged(path, row.elements);
    std::string json;
    // An assertion failure here returns from the whole test, so the rows after a file that fails
    // to read are not checked.
    ASSERT_TRUE(readPatientInfoFile(path, json));
    for (const auto& [key, value] : row.expect) {
      SCOPED_TRACE(key);
      // A null expected value means the key must be missing, not present with an empty value.
      if (!value) {
        EXPECT_FALSE(hasKey(json, key)) << json;
      } else {
        // Presence is checked first so that a missing key is reported as such rather than only as
        // a mismatch from getJsonString.
        EXPECT_TRUE(hasKey(json, key)) << json;
        // The std::string result is compared with the const char* by content.
        EXPECT_EQ(NSUI::UIJson::getJsonString(json, key), value);
      }
    }
  }
}

TEST(PatientTexts, FileThatIsNotDicomGivesNothing) {
  const std::string path = scratch() + "notes.txt";
  // The temporary stream is destroyed at the end of this statement, which closes and flushes the
  // file before it is read.
  std::ofstream(path) << "not an image";
  // The sentinel lets the final check show that none of the three failing calls wrote to the
  // output.
  std::string json = "untouched";
  EXPECT_FALSE(readPatientInfoFile(path, json));
  // Covers a path that does not exist, and then an empty path, after a file that exists but is not
  // DICOM.
  EXPECT_FALSE(readPatientInfoFile(scratch() + "missing.dcm", json));
  EXPECT_FALSE(readPatientInfoFile("", json));
  EXPECT_EQ(json, "untouched");
}
