// quorvel_plot over recordings made by the reference MCAP writer and CDR encoder
// (write_mcap.mjs): its CSV holds every sample with the values the reference wrote, its PNG
// is drawn; a recording cut short is read up to its end; bad input is refused clearly.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "recorder/support/reference_reader.hpp"

namespace {

using recorder_test::ProgramResult;
using recorder_test::RunProgram;

// Splits a CSV row at commas, with no quoting. getline yields no trailing empty cell, so one is
// appended: "a,b," gives {"a","b",""}, while "" gives no cells.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream stream(line);
  for (std::string cell; std::getline(stream, cell, ',');) {
    cells.push_back(cell);
  }
  if (!line.empty() && line.back() == ',') {
    cells.push_back("");
  }
  return cells;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  // Lines come without their "\n"; a file that cannot be opened gives no lines.
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

class PlotToolTest : public ::testing::Test {
 protected:
  // Writes a recording with the reference writer; returns the values it wrote.
  rapidjson::Document WriteReference(const std::string& file, const char* compression, int commands, int states,
                                     int cut = 0) {
    // The reference writer runs under node. --cut is passed only when cut is positive, so 0 means
    // a whole recording.
    std::vector<std::string> argv = {NODE_EXECUTABLE, WRITE_MCAP_SCRIPT, "--modules", NODE_MODULES_DIR, "--idl",
                                     IDL_FOLDER, "--out", file, "--compression", compression,
                                     "--commands", std::to_string(commands), "--states", std::to_string(states)};
    if (cut > 0) {
      argv.insert(argv.end(), {"--cut", std::to_string(cut)});
    }
    const ProgramResult run = RunProgram(argv);
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    rapidjson::Document written;
    // The writer prints the values it wrote as JSON on standard output. A parse error fails the
    // test, but the document is still returned.
    written.Parse(run.output.c_str());
    EXPECT_FALSE(written.HasParseError()) << run.output.substr(0, 500);
    return written;
  }

  recorder_test::TemporaryDirectory directory_;
};

// Cells from `first` on hold `values` (an array of floats written as float32).
void ExpectCells(const std::vector<std::string>& cells, size_t first, const rapidjson::Value& values,
                 const std::string& what) {
  for (rapidjson::SizeType i = 0; i < values.Size(); ++i) {
    ASSERT_LT(first + i, cells.size()) << what;
    // Exact equality: the CSV cell, parsed back as a float, must equal the float32 that the
    // reference wrote.
    EXPECT_EQ(std::stof(cells[first + i]), values[i].GetFloat()) << what << "[" << i << "]";
  }
}

void ExpectEmpty(const std::vector<std::string>& cells, size_t first, size_t count, const std::string& what) {
  for (size_t i = first; i < first + count; ++i) {
    // A cell past the end of the row counts as empty, so this check alone accepts short rows; row
    // length is asserted against the header separately.
    EXPECT_EQ(i < cells.size() ? cells[i] : "", "") << what << " column " << i;
  }
}

TEST_F(PlotToolTest, CsvHoldsEverySampleWithTheReferenceValuesAndThePngIsDrawn) {
  for (const char* compression : {"zstd", "none"}) {
    SCOPED_TRACE(compression);
    const std::string file = directory_.File("reference.mcap");
    const rapidjson::Document written = WriteReference(file, compression, 800, 200);
    const std::string png = directory_.File("plot.png");
    const std::string csv = directory_.File("table.csv");
    const ProgramResult run = RunProgram({QUORVEL_PLOT_PATH, file, "--output", png, "--csv", csv});
    ASSERT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_EQ(run.errors, "") << "a whole recording needs no remark";

    std::ifstream image(png, std::ios::binary);
    std::string signature(8, '\0');
    image.read(signature.data(), 8);
    // The fixed eight-byte signature that opens every PNG file.
    EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n");
    image.seekg(0, std::ios::end);
    EXPECT_GT(image.tellg(), 50000) << "a PNG of 16 panels with lines is larger";

    const std::vector<std::string> lines = Lines(csv);
    ASSERT_EQ(lines.size(), 1u + 800 + 200) << "a header, then one row per sample (no other channel)";
    const std::vector<std::string> header = Split(lines[0]);
    // 4 leading columns (time_s, log time, publish time, topic), then 7 groups of 12 motor columns
    // (q, dq, tau, kp, kd, ddq, tau_est at 4, 16, ... 76), then 18 more: quaternion 4, gyroscope
    // 3, accelerometer 3, rpy 3, foot forces 4 and tick 1, ending at column 105.
    ASSERT_EQ(header.size(), 4u + 7 * 12 + 18);
    EXPECT_EQ(header[0], "time_s");
    EXPECT_EQ(header[3], "topic");
    EXPECT_EQ(header[4], "q_FR_abduction");
    EXPECT_EQ(header[4 + 11], "q_HL_knee");
    // kp begins at 4 + 3*12 = 40, so this is the fifth kp column.
    EXPECT_EQ(header[4 + 3 * 12 + 4], "kp_FL_hip");
    EXPECT_EQ(header.back(), "tick");

    // command and state walk the reference arrays in the order rows appear, so each topic's rows
    // must keep the order in which they were written.
    rapidjson::SizeType command = 0;
    rapidjson::SizeType state = 0;
    const int64_t start = std::stoll(written["start"].GetString());
    for (size_t row = 1; row < lines.size(); ++row) {
      const std::vector<std::string> cells = Split(lines[row]);
      ASSERT_EQ(cells.size(), header.size()) << "row " << row;
      const bool is_command = cells[3] == "rt/lowcmd";
      ASSERT_TRUE(is_command || cells[3] == "rt/lowstate") << cells[3];
      const rapidjson::Value& sample = is_command ? written["commands"][command++] : written["states"][state++];
      const int64_t log_time = std::stoll(sample["logTime"].GetString());
      EXPECT_EQ(std::stoll(cells[1]), log_time);
      EXPECT_EQ(std::stoll(cells[2]), std::stoll(sample["publishTime"].GetString()));
      // time_s is logTime minus the recording's start, in seconds: a log time 1,500,000,000 ns
      // after start must read 1.5.
      EXPECT_NEAR(std::stod(cells[0]), static_cast<double>(log_time - start) * 1e-9, 1e-9);
      const std::string what = "row " + std::to_string(row);
      ExpectCells(cells, 4, sample["q"], what + " q");
      ExpectCells(cells, 16, sample["dq"], what + " dq");
      if (is_command) {
        ExpectCells(cells, 28, sample["tau"], what + " tau");
        ExpectCells(cells, 40, sample["kp"], what + " kp");
        ExpectCells(cells, 52, sample["kd"], what + " kd");
        // Command rows leave every state-only column, from 64 to the end, empty.
        ExpectEmpty(cells, 64, header.size() - 64, what);
      } else {
        // State rows leave the tau, kp and kd groups empty: 36 cells from column 28 to 63.
        ExpectEmpty(cells, 28, 36, what);
        ExpectCells(cells, 64, sample["ddq"], what + " ddq");
        ExpectCells(cells, 76, sample["tauEst"], what + " tau_est");
        ExpectCells(cells, 88, sample["quaternion"], what + " quaternion");
        ExpectCells(cells, 92, sample["gyroscope"], what + " gyroscope");
        ExpectCells(cells, 95, sample["accelerometer"], what + " accelerometer");
        ExpectCells(cells, 98, sample["rpy"], what + " rpy");
        for (rapidjson::SizeType foot = 0; foot < 4; ++foot) {
          EXPECT_EQ(std::stoi(cells[101 + foot]), sample["footForce"][foot].GetInt()) << what;
        }
        EXPECT_EQ(std::stoul(cells[105]), sample["tick"].GetUint()) << what;
      }
      // Stops at the first failing row, so one fault does not repeat over a thousand rows.
      if (::testing::Test::HasFailure()) {
        return;
      }
    }
    EXPECT_EQ(command, 800u);
    EXPECT_EQ(state, 200u);
  }
}

TEST_F(PlotToolTest, RecordingCutShortIsReadToItsEnd) {
  const std::string file = directory_.File("cut.mcap");
  WriteReference(file, "zstd", 400, 100, 60);  // the footer and the end of the summary gone
  const std::string csv = directory_.File("cut.csv");
  const ProgramResult run = RunProgram({QUORVEL_PLOT_PATH, file, "--output", directory_.File("cut.png"), "--csv", csv});
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_NE(run.errors.find("ends early"), std::string::npos) << run.errors;
  // The samples before the cut are expected in full: a header plus 400 commands and 100 states,
  // with exit 0 and a remark on standard error.
  EXPECT_EQ(Lines(csv).size(), 1u + 400 + 100);
}

TEST_F(PlotToolTest, BadInputIsRefusedClearly) {
  const std::string text_file = directory_.File("notes.mcap");
  // The temporary stream writes the text and closes the file at the end of the statement.
  std::ofstream(text_file) << "these are notes, not a recording\n";
  const std::string empty_file = directory_.File("empty.mcap");
  WriteReference(empty_file, "none", 0, 0);
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string says;
  };
  // Usage errors exit with 2; files that cannot be opened, parsed or written exit with 1. Each
  // case names a phrase that standard error must contain.
  const Case cases[] = {
      {{}, 2, "which recording?"},
      {{text_file, "--colour", "red"}, 2, "unknown option \"--colour\""},
      {{text_file, "--csv"}, 2, "--csv needs a file name"},
      {{text_file, text_file}, 2, "one recording at a time"},
      {{directory_.File("missing.mcap")}, 1, "open " + directory_.File("missing.mcap") + ": No such file"},
      {{text_file}, 1, text_file + ": not an MCAP file"},
      {{empty_file}, 1, empty_file + " holds no command or state sample"},
      {{empty_file, "--csv", directory_.File("no/folder.csv")}, 1, "open " + directory_.File("no/folder.csv")},
  };
  for (const Case& test : cases) {
    std::vector<std::string> argv = {QUORVEL_PLOT_PATH};
    // The tool's path comes first, then the case's arguments, as a command line would give them.
    argv.insert(argv.end(), test.arguments.begin(), test.arguments.end());
    const ProgramResult run = RunProgram(argv);
    EXPECT_EQ(run.exit_code, test.exit_code) << run.errors;
    EXPECT_NE(run.errors.find(test.says), std::string::npos) << run.errors;
  }
}

}  // namespace
