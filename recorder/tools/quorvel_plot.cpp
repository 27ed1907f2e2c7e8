// quorvel_plot: draws a recording (an MCAP file of quorvel_record or the driver) as a PNG,
// one row per leg, and writes its samples as a CSV table; see Usage() below.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <string>
#include <vector>

#include "mcap_reader.hpp"
#include "quorvel/recorder/recorder.hpp"
#include "wire_form.hpp"

namespace {

using quorvel::recorder::McapChannel;
using quorvel::recorder::McapMessage;
using quorvel::recorder::McapReader;
using quorvel_kesh::msg::dds_::LowCmd_;
using quorvel_kesh::msg::dds_::LowState_;

// Four legs of three joints each. A joint index splits as leg = joint / 3 and joint-in-leg = joint
// % 3, so joints 0–2 are the first leg and joints 9–11 the last.
constexpr int kJoints = 12;
// The leg order must match that split: kLegs[joint / 3] is the leg's name.
constexpr const char* kLegs[] = {"FR", "FL", "HR", "HL"};
constexpr const char* kLegTitles[] = {"front right", "front left", "hind right", "hind left"};
constexpr const char* kJointNames[] = {"abduction", "hip", "knee"};
// Rows per series drawn: beyond the PNG's resolution more only slow gnuplot down.
constexpr size_t kPlotRows = 4000;

// Prints to stdout for --help and to stderr after a usage error; Run then returns 0 or 2.
void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: quorvel_plot FILE [--output PNG] [--csv CSV]\n"
               "Draws the recording FILE (MCAP, as quorvel_record or the driver writes it) into PNG (default:\n"
               "FILE with the extension .png): per leg the measured (rt/lowstate) and commanded (rt/lowcmd)\n"
               "joint positions, the torque estimate and the gains over time, and the interval between state\n"
               "samples. --csv also writes every sample as a row of CSV: time_s, log_time_ns,\n"
               "publish_time_ns, topic, then the joints' fields. Needs gnuplot for the PNG.\n"
               "Exit status: 0 done, 1 the file could not be read or drawn, 2 a usage error.\n");
}

// Builds a column or legend name from a joint index: joint 7 gives kLegs[2] and kJointNames[1], so
// "HR_hip".
std::string JointName(int joint) { return std::string(kLegs[joint / 3]) + "_" + kJointNames[joint % 3]; }

// A float as CSV: the shortest text that reads back as the same float.
void PutFloat(std::string* row, float value) {
  // 32 bytes is room for the comma, sign, nine digits, point and exponent.
  char text[32];
  // Nine significant digits are enough for any float to read back exactly. Each cell carries its
  // own leading comma, and RowStart's text ends in the topic with no comma after it.
  std::snprintf(text, sizeof(text), ",%.9g", static_cast<double>(value));
  *row += text;
}
// Each cell brings its own comma, so count commas make count empty cells.
void PutEmpty(std::string* row, int count) { row->append(static_cast<size_t>(count), ','); }

// The CSV columns: one table for both topics; a row leaves the other topic's fields empty.
std::string CsvHeader() {
  // These four columns are the ones RowStart writes, in the same order.
  std::string header = "time_s,log_time_ns,publish_time_ns,topic";
  // The field groups must follow the order in which Take writes them. A command row writes q, dq,
  // tau, kp, kd. A state row writes q, dq, three empty groups, ddq, tau_est. That makes 7 × 12 =
  // 84 joint columns.
  for (const char* field : {"q", "dq", "tau", "kp", "kd", "ddq", "tau_est"}) {
    for (int joint = 0; joint < kJoints; ++joint) {
      header += std::string(",") + field + "_" + JointName(joint);
    }
  }
  // Eighteen state-only columns: four quaternion, three gyroscope, three accelerometer, three
  // roll/pitch/yaw, four foot forces and the tick.
  for (const char* field : {"imu_quaternion_0", "imu_quaternion_1", "imu_quaternion_2", "imu_quaternion_3",
                            "imu_gyroscope_x", "imu_gyroscope_y", "imu_gyroscope_z", "imu_accelerometer_x",
                            "imu_accelerometer_y", "imu_accelerometer_z", "imu_roll", "imu_pitch", "imu_yaw",
                            "foot_force_FR", "foot_force_FL", "foot_force_HR", "foot_force_HL", "tick"}) {
    header += std::string(",") + field;
  }
  return header + "\n";
}

// The columns a command row leaves empty after its five joint groups: ddq and tau_est (24) plus
// the 18 trailing ones, 42 in all. Check: 4 + 60 + 42 = 106 = 4 + 84 + 18.
constexpr int kStateOnlyColumns = 2 * kJoints + 18;

// Per state sample kept for the plot: time, measured positions, torque estimates; per
// command: time, set-points and gains. Every nth sample (n from the counts) is kept.
struct PlotData {
  std::vector<std::vector<double>> states;    // t, q[12], tau_est[12]
  std::vector<std::vector<double>> commands;  // t, q[12], kp[12], kd[12]
  std::vector<std::vector<double>> intervals;  // t, largest and mean interval (ms) of a bucket
  // Every interval between consecutive decoded state samples, with no stride applied; the
  // percentiles in the bottom panel's title come from these.
  std::vector<double> all_intervals_ms;
};

// Reads the recording twice through reader_. The first pass counts samples and finds the earliest
// log time; the second decodes each sample into the strided plot rows, the interval buckets and,
// when csv_ is set, one CSV row. Read must run once before the accessors mean anything.
class RecordingPlot {
 public:
  // A null csv means no CSV is written.
  RecordingPlot(const std::string& file, std::FILE* csv) : file_(file), reader_(file), csv_(csv) {}

  void Read() {
    // First the counts, for the stride of the rows drawn; then the samples.
    uint64_t commands = 0;
    uint64_t states = 0;
    // Starts start_time_ from the first message, so a log time of zero is no sentinel. Messages of
    // every channel count here, not only the two topics.
    bool first = true;
    reader_.Read([&](const McapChannel& channel, const McapMessage& message) {
      const std::string& schema = SchemaName(channel);
      // This pass counts by schema name alone, so samples that later fail to decode still count
      // toward the stride.
      commands += schema == quorvel::recorder::kCommandSchema ? 1 : 0;
      states += schema == quorvel::recorder::kStateSchema ? 1 : 0;
      if (first || message.log_time < start_time_) {
        start_time_ = message.log_time;
        first = false;
      }
    });
    // Ceiling division. For example, 10001 commands give (10001 + 3999) / 4000 = 3, so every third
    // command is kept, about 3334 rows. Zero samples give 0, and the max raises it to 1, so Take
    // never takes a modulo by zero.
    command_stride_ = std::max<uint64_t>(1, (commands + kPlotRows - 1) / kPlotRows);
    state_stride_ = std::max<uint64_t>(1, (states + kPlotRows - 1) / kPlotRows);
    if (csv_ != nullptr) {
      // The header goes out before the second pass, so the rows follow it.
      std::fputs(CsvHeader().c_str(), csv_);
    }
    reader_.Read([this](const McapChannel& channel, const McapMessage& message) { Take(channel, message); });
    // Flushes the last, partly filled bucket, so the trailing intervals still appear.
    if (interval_count_ > 0) {
      data_.intervals.push_back({interval_time_, interval_max_, interval_sum_ / interval_count_});
    }
  }

  const PlotData& data() const { return data_; }
  uint64_t undecoded() const { return undecoded_; }
  // Decoded samples only, counted in the second pass. This can be less than the first pass's
  // count.
  uint64_t command_count() const { return command_count_; }
  uint64_t state_count() const { return state_count_; }
  bool complete() const { return reader_.complete(); }
  uint64_t state_stride() const { return state_stride_; }

 private:
  // An unknown schema id yields a static empty name, which matches neither schema, so that
  // channel's messages are skipped. The static keeps the returned reference valid.
  const std::string& SchemaName(const McapChannel& channel) const {
    static const std::string kNone;
    const auto schema = reader_.schemas().find(channel.schema_id);
    return schema == reader_.schemas().end() ? kNone : schema->second.name;
  }

  void Take(const McapChannel& channel, const McapMessage& message) {
    const std::string& schema = SchemaName(channel);
    // The difference first: nanoseconds since the epoch are finer than a double holds.
    const double time = static_cast<double>(static_cast<int64_t>(message.log_time - start_time_)) * 1e-9;
    if (schema == quorvel::recorder::kCommandSchema) {
      LowCmd_ sample;
      if (!quorvel::recorder::ReadWireForm(quorvel::recorder::TypeOf<LowCmd_>(), message.data, message.size, &sample)) {
        // An undecodable sample is left out of the plot, the CSV and command_count_; Run reports
        // the total.
        ++undecoded_;
        return;
      }
      // Each decoded command advances command_count_, and only those at multiples of the stride
      // are kept. With a stride of 3 that is the 1st, 4th, 7th command, and so on.
      if (command_count_++ % command_stride_ == 0) {
        // Row layout: t, then q at indexes 1–12, kp at 13–24 and kd at 25–36. Gnuplot counts
        // columns from 1, so PlotScript reads q, kp and kd of a joint from columns 2 + joint, 14 +
        // joint and 26 + joint.
        std::vector<double> row = {time};
        for (int joint = 0; joint < kJoints; ++joint) row.push_back(sample.motor_cmd()[joint].q());
        for (int joint = 0; joint < kJoints; ++joint) row.push_back(sample.motor_cmd()[joint].kp());
        for (int joint = 0; joint < kJoints; ++joint) row.push_back(sample.motor_cmd()[joint].kd());
        data_.commands.push_back(std::move(row));
      }
      if (csv_ != nullptr) {
        // The CSV takes every decoded command, whatever the stride.
        std::string row = RowStart(time, message, channel.topic);
        for (int joint = 0; joint < kJoints; ++joint) PutFloat(&row, sample.motor_cmd()[joint].q());
        for (int joint = 0; joint < kJoints; ++joint) PutFloat(&row, sample.motor_cmd()[joint].dq());
        for (int joint = 0; joint < kJoints; ++joint) PutFloat(&row, sample.motor_cmd()[joint].tau());
        for (int joint = 0; joint < kJoints; ++joint) PutFloat(&row, sample.motor_cmd()[joint].kp());
        for (int joint = 0; joint < kJoints; ++joint) PutFloat(&row, sample.motor_cmd()[joint].kd());
        // Pads to the header's width, so every row has the same column count.
        PutEmpty(&row, kStateOnlyColumns);
        row += "\n";
        std::fputs(row.c_str(), csv_);
      }
    } else if (schema == quorvel::recorder::kStateSchema) {
      LowState_ sample;
      if (!quorvel::recorder::ReadWireForm(quorvel::recorder::TypeOf<LowState_>(), message.data, message.size,
                                           &sample)) {
        ++undecoded_;
        return;
      }
      // An interval needs a previous state, so the first state only sets last_state_time_.
      if (state_count_ > 0) {
        // Nanoseconds times 1e-6 gives milliseconds. The signed cast turns a state logged before
        // its predecessor into a negative interval rather than a huge one.
        const double interval_ms =
            static_cast<double>(static_cast<int64_t>(message.log_time - last_state_time_)) * 1e-6;
        data_.all_intervals_ms.push_back(interval_ms);
        // A bucket gathers state_stride_ intervals. Its first interval restarts the max and fixes
        // the bucket's time, and the sum is cleared when a bucket is emitted.
        interval_max_ = interval_count_ == 0 ? interval_ms : std::max(interval_max_, interval_ms);
        interval_sum_ += interval_ms;
        interval_time_ = interval_count_ == 0 ? time : interval_time_;
        // A full bucket becomes one row of (time, largest, mean). With a stride of 1 each bucket
        // holds one interval, so the largest equals the mean.
        if (++interval_count_ == state_stride_) {
          data_.intervals.push_back({interval_time_, interval_max_, interval_sum_ / interval_count_});
          interval_count_ = 0;
          interval_sum_ = 0;
        }
      }
      // Only decoded states move this forward, so the gap of an undecoded state merges into the
      // next interval.
      last_state_time_ = message.log_time;
      // Row layout: t, then q at indexes 1–12 and tau_est at 13–24. PlotScript reads these as
      // columns 2 + joint and 14 + joint.
      if (state_count_++ % state_stride_ == 0) {
        std::vector<double> row = {time};
        for (int joint = 0; joint < kJoints; ++joint) row.push_back(sample.motor_state()[joint].q());
        for (int joint = 0; joint < kJoints; ++joint) row.push_back(sample.motor_state()[joint].tau_est());
        data_.states.push_back(std::move(row));
      }
      if (csv_ != nullptr) {
        std::string row = RowStart(time, message, channel.topic);
        const auto& motors = sample.motor_state();
        for (int joint = 0; joint < kJoints; ++joint) PutFloat(&row, motors[joint].q());
        for (int joint = 0; joint < kJoints; ++joint) PutFloat(&row, motors[joint].dq());
        PutEmpty(&row, 3 * kJoints);  // tau, kp, kd: the command's
        for (int joint = 0; joint < kJoints; ++joint) PutFloat(&row, motors[joint].ddq());
        for (int joint = 0; joint < kJoints; ++joint) PutFloat(&row, motors[joint].tau_est());
        const auto& imu = sample.imu_state();
        // The header names 4, 3, 3 and 3 columns for these arrays; the rows line up only while the
        // arrays keep those lengths.
        for (const float value : imu.quaternion()) PutFloat(&row, value);
        for (const float value : imu.gyroscope()) PutFloat(&row, value);
        for (const float value : imu.accelerometer()) PutFloat(&row, value);
        for (const float value : imu.rpy()) PutFloat(&row, value);
        // Foot forces are integers, written in decimal without float formatting.
        for (const int16_t force : sample.foot_force()) row += "," + std::to_string(force);
        // The tick comes last, as the header's final column does.
        row += "," + std::to_string(sample.tick()) + "\n";
        std::fputs(row.c_str(), csv_);
      }
    }
  }

  // The time gets nine decimals, which is nanosecond resolution. The log and publish times are
  // written as raw integers, and the topic is appended as it stands.
  static std::string RowStart(double time, const McapMessage& message, const std::string& topic) {
    char text[96];
    std::snprintf(text, sizeof(text), "%.9f,%llu,%llu,", time, static_cast<unsigned long long>(message.log_time),
                  static_cast<unsigned long long>(message.publish_time));
    // The char array decays to a pointer, and pointer + std::string makes a string.
    return text + topic;
  }

  std::string file_;
  McapReader reader_;
  std::FILE* csv_;
  PlotData data_;
  // The smallest log time in the file: time zero of every row.
  uint64_t start_time_ = 0;
  uint64_t command_stride_ = 1;
  uint64_t state_stride_ = 1;
  uint64_t command_count_ = 0;
  uint64_t state_count_ = 0;
  // Counts samples of both topics that failed to decode.
  uint64_t undecoded_ = 0;
  uint64_t last_state_time_ = 0;
  // These four fields are the open interval bucket: its start time, its largest and summed
  // intervals, and how many intervals it holds so far.
  double interval_time_ = 0;
  double interval_max_ = 0;
  double interval_sum_ = 0;
  uint64_t interval_count_ = 0;
};

// Writes a whitespace-separated table for gnuplot: time with six decimals, the rest with seven
// significant digits. An empty rows vector gives an empty file.
void WriteTable(const std::string& path, const std::vector<std::vector<double>>& rows) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) {
    throw std::system_error(errno, std::generic_category(), "open " + path);
  }
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      std::fprintf(out, i == 0 ? "%.6f" : " %.7g", row[i]);
    }
    std::fputc('\n', out);
  }
  // fclose flushes the buffer, so a failed write shows up here.
  if (std::fclose(out) != 0) {
    throw std::system_error(errno, std::generic_category(), "write " + path);
  }
}

// Takes values by copy because nth_element reorders them. With 100 values, 0.5 picks index 50, the
// upper median, and 0.99 picks index 99, the largest. Empty input gives 0.
double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) {
    return 0;
  }
  // The min keeps a fraction of 1.0 at the last index.
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

// gnuplot quotes strings in single quotes, which a path may contain.
std::string Quoted(const std::string& text) {
  // A single quote is doubled: a'b becomes 'a''b'.
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c == '\'' ? std::string("''") : std::string(1, c);
  }
  return quoted + "'";
}

// A plot of `plots`, or of nothing (an empty panel) when there are none.
std::string PlotCommand(const std::vector<std::string>& plots) {
  // Plotting NaN still draws the panel's title and axes, so the layout keeps its place.
  if (plots.empty()) {
    return "plot NaN notitle\n";
  }
  std::string command = "plot ";
  for (size_t i = 0; i < plots.size(); ++i) {
    command += (i > 0 ? ", " : "") + plots[i];
  }
  return command + "\n";
}

// The script lays out a title strip at the top 4%, four leg rows of three panels each, and a
// bottom interval panel. It reads the three tables that Run writes into folder.
std::string PlotScript(const std::string& file, const std::string& png, const std::string& folder,
                       const RecordingPlot& plot) {
  const PlotData& data = plot.data();
  const std::string states = Quoted(folder + "/states.dat");
  const std::string commands = Quoted(folder + "/commands.dat");
  const std::string intervals = Quoted(folder + "/intervals.dat");
  // One time axis for every panel; gains from 0 with room above their largest value.
  double end_time = 0;
  double largest_kp = 0;
  double largest_kd = 0;
  // Takes the time of the last kept row of each table, which is the last one read, as the end of
  // the shared time axis.
  for (const auto& rows : {&data.states, &data.commands}) {
    end_time = rows->empty() ? end_time : std::max(end_time, rows->back()[0]);
  }
  for (const auto& row : data.commands) {
    // Vector indexes 13–24 hold kp and 25–36 hold kd. Every leg's gain panel shares these ranges.
    largest_kp = std::max(largest_kp, *std::max_element(row.begin() + 13, row.begin() + 25));
    largest_kd = std::max(largest_kd, *std::max_element(row.begin() + 25, row.begin() + 37));
  }
  const bool have_states = !data.states.empty();
  const bool have_commands = !data.commands.empty();
  // Indexed by the joint within its leg, the same in every panel.
  const char* colors[] = {"#1f77b4", "#2ca02c", "#d62728"};  // abduction, hip, knee

  std::string script;
  script += "set terminal pngcairo size 1800,2000 font 'sans,10'\n";
  script += "set output " + Quoted(png) + "\n";
  // Literal text (file names hold underscores), ranges that end with the data, some room
  // above and below a constant line (a gain) so that it does not hide in the border.
  script += "set termoption noenhanced\nset grid\nset key horizontal center tmargin font ',9'\n";
  script += "set xlabel 'time (s)'\nset offsets 0, 0, graph 0.08, graph 0.08\n";
  // If every kept sample is at time zero, the range falls back to [0:1], so it is never empty.
  script += "set xrange [0:" + std::to_string(end_time > 0 ? end_time : 1.0) + "]\n";
  std::string name = std::filesystem::path(file).filename().string();
  script += "set multiplot title " +
            Quoted(name + ": " + std::to_string(plot.command_count()) + " commands, " +
                   std::to_string(plot.state_count()) + " states" +
                   (plot.complete() ? "" : " (the recording ends early)")) +
            " font ',13'\n";
  // Four rows of 0.175 fill 0.7 of the height, from 0.96 down to 0.26.
  const double row_height = 0.175;
  for (int leg = 0; leg < 4; ++leg) {
    // Leg 0 sits at y = 0.785 and leg 3 at y = 0.26.
    const double y = 0.96 - row_height * (leg + 1);
    // Positions: measured solid, commanded dashed.
    script += "set origin 0.0," + std::to_string(y) + "\nset size 0.4," + std::to_string(row_height) + "\n";
    script += "set title " + Quoted(std::string(kLegTitles[leg]) + " leg: joint position (rad), measured (solid) and commanded (dashed)") + "\n";
    // Clears the second axis that the previous leg's gain panel turned on.
    script += "unset y2tics\nset ytics auto\nset ylabel 'rad'\n";
    std::vector<std::string> plots;
    for (int j = 0; j < 3; ++j) {
      const int joint = 3 * leg + j;
      if (have_states) {
        plots.push_back(states + " using 1:" + std::to_string(2 + joint) + " with lines lw 1.5 lc rgb '" + colors[j] +
                        "' title '" + kJointNames[j] + "'");
      }
      if (have_commands) {
        // A commanded line gets a legend entry only when no measured line already names the joint.
        plots.push_back(commands + " using 1:" + std::to_string(2 + joint) + " with lines dt 2 lw 1.5 lc rgb '" +
                        colors[j] + "' " + (have_states ? "notitle" : "title '" + std::string(kJointNames[j]) + "'"));
      }
    }
    script += PlotCommand(plots);

    // Torque estimate.
    script += "set origin 0.4," + std::to_string(y) + "\nset size 0.3," + std::to_string(row_height) + "\n";
    script += "set title " + Quoted(std::string(kLegTitles[leg]) + " leg: torque estimate (N m)") + "\nset ylabel 'N m'\n";
    plots.clear();
    for (int j = 0; j < 3 && have_states; ++j) {
      // Column 14 + joint of states.dat is that joint's torque estimate.
      plots.push_back(states + " using 1:" + std::to_string(14 + 3 * leg + j) + " with lines lw 1.2 lc rgb '" +
                      colors[j] + "' title '" + kJointNames[j] + "'");
    }
    script += PlotCommand(plots);

    // Gains: kp on the left axis, kd on the right.
    script += "set origin 0.7," + std::to_string(y) + "\nset size 0.3," + std::to_string(row_height) + "\n";
    script += "set title " + Quoted(std::string(kLegTitles[leg]) + " leg: gains kp (solid, left), kd (dashed, right)") +
              "\nset ylabel 'kp'\nset y2label 'kd'\nset y2tics\nset ytics nomirror\n";
    // Leaves 15% headroom above the largest gain; gains that are all zero get the range [0:1].
    script += "set yrange [0:" + std::to_string(largest_kp > 0 ? 1.15 * largest_kp : 1.0) + "]\nset y2range [0:" +
              std::to_string(largest_kd > 0 ? 1.15 * largest_kd : 1.0) + "]\n";
    plots.clear();
    for (int j = 0; j < 3 && have_commands; ++j) {
      const int joint = 3 * leg + j;
      plots.push_back(commands + " using 1:" + std::to_string(14 + joint) + " with lines lw 1.2 lc rgb '" + colors[j] +
                      "' title '" + kJointNames[j] + "'");
      plots.push_back(commands + " using 1:" + std::to_string(26 + joint) + " axes x1y2 with lines dt 2 lw 1.2 lc rgb '" +
                      colors[j] + "' notitle");
    }
    script += PlotCommand(plots);
    // Restores autoscaling for the next leg's position panel after the fixed gain ranges.
    script += "unset y2label\nunset y2tics\nset ytics mirror\nset autoscale y\n";
  }

  // The state arrival interval: the largest of each bucket, and their mean.
  char title[256];
  std::snprintf(title, sizeof(title),
                "interval between state samples (ms): median %.3f, 99th percentile %.3f, largest %.3f",
                Percentile(data.all_intervals_ms, 0.5), Percentile(data.all_intervals_ms, 0.99),
                data.all_intervals_ms.empty() ? 0.0
                                              : *std::max_element(data.all_intervals_ms.begin(), data.all_intervals_ms.end()));
  // The bottom panel takes what the leg rows leave: 0.96 − 0.7 = 0.26.
  script += "set origin 0.0,0.0\nset size 1.0," + std::to_string(0.96 - 4 * row_height) + "\n";
  // Clears the leg panels' vertical offsets, so the axis starts exactly at 0 ms.
  script += "set title " + Quoted(title) + "\nset ylabel 'ms'\nset offsets 0, 0, 0, 0\nset yrange [0:*]\n";
  if (data.intervals.empty()) {
    script += "plot NaN notitle\n";
  } else {
    // With a stride of 1 the largest and the mean are the same, so one line is drawn.
    if (plot.state_stride() == 1) {
      script += "plot " + intervals + " using 1:2 with lines lw 1 lc rgb '#1f77b4' title 'interval'\n";
    } else {
      script += "plot " + intervals + " using 1:2 with lines lw 1 lc rgb '#d62728' title 'largest of " +
                std::to_string(plot.state_stride()) + "', " + intervals +
                " using 1:3 with lines lw 1.5 lc rgb '#1f77b4' title 'mean of " + std::to_string(plot.state_stride()) +
                "'\n";
    }
  }
  script += "unset multiplot\n";
  return script;
}

// Runs gnuplot with `script` on its standard input; what it says goes to `messages`, shown
// only when it fails (it warns of every panel whose values are all equal).
void RunGnuplot(const std::string& script, const std::string& messages) {
  int input[2];
  // With O_CLOEXEC, gnuplot keeps no copy of the write end. Otherwise it would never see end of
  // input.
  if (pipe2(input, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // The descriptor dup2 creates has no close-on-exec flag, so it survives as gnuplot's standard
    // input.
    dup2(input[0], STDIN_FILENO);
    // If the log cannot be opened, the child keeps the tool's own stderr.
    const int out = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out >= 0) {
      dup2(out, STDERR_FILENO);
    }
    execlp("gnuplot", "gnuplot", static_cast<char*>(nullptr));
    // Runs only when exec fails. The text goes to the log when it was opened, and exit status 127
    // makes the parent throw with it.
    std::fprintf(stderr, "cannot run gnuplot (%s): install it (Debian: gnuplot-nox)\n", std::strerror(errno));
    // _exit skips the stdio flushing and exit handlers copied from the parent.
    _exit(127);
  }
  // The parent closes its read end in every case, including a failed fork.
  close(input[0]);
  if (pid < 0) {
    close(input[1]);
    throw std::system_error(errno, std::generic_category(), "fork");
  }
  // gnuplot that ended early closes the pipe: no SIGPIPE, the write fails instead.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  // Handles partial writes and retries on EINTR. Any other failure stops writing, and gnuplot's
  // exit status decides the outcome.
  while (written < script.size()) {
    const ssize_t result = write(input[1], script.data() + written, script.size() - written);
    if (result < 0 && errno == EINTR) {
      continue;
    }
    if (result <= 0) {
      break;
    }
    written += static_cast<size_t>(result);
  }
  // Closing the pipe gives gnuplot end of input, so it draws and exits.
  close(input[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A gnuplot killed by a signal is reported with status −1.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string said;
    if (std::FILE* in = std::fopen(messages.c_str(), "r")) {
      char buffer[4096];
      // Shows at most 4095 bytes of the log.
      const size_t got = std::fread(buffer, 1, sizeof(buffer) - 1, in);
      said.assign(buffer, got);
      std::fclose(in);
    }
    throw std::runtime_error("gnuplot failed (exit status " +
                             std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "): " + said);
  }
}

// Returns the exit status that Usage lists: 0, 1 or 2.
int Run(int argc, char** argv) {
  std::string file;
  std::string png;
  std::string csv;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    // Both options take the next argument; a repeated option keeps its last value.
    if (arg == "--output" || arg == "--csv") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "quorvel_plot: %s needs a file name\n", arg.c_str());
        Usage(stderr);
        return 2;
      }
      (arg == "--output" ? png : csv) = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "quorvel_plot: unknown option \"%s\"\n", arg.c_str());
      Usage(stderr);
      return 2;
    } else if (file.empty()) {
      file = arg;
    } else {
      std::fprintf(stderr, "quorvel_plot: one recording at a time, not also \"%s\"\n", arg.c_str());
      Usage(stderr);
      return 2;
    }
  }
  if (file.empty()) {
    std::fprintf(stderr, "quorvel_plot: which recording?\n");
    Usage(stderr);
    return 2;
  }
  if (png.empty()) {
    // For example, run.mcap becomes run.png; a name with no extension gets .png appended.
    png = std::filesystem::path(file).replace_extension(".png").string();
  }

  // mkdtemp overwrites the XXXXXX in place, so it is given this string's own buffer.
  std::string folder = (std::filesystem::temp_directory_path() / "quorvel_plot_XXXXXX").string();
  try {
    // The fclose deleter closes the CSV on any exception path.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> csv_file(nullptr, std::fclose);
    if (!csv.empty()) {
      csv_file.reset(std::fopen(csv.c_str(), "w"));
      if (!csv_file) {
        throw std::system_error(errno, std::generic_category(), "open " + csv);
      }
    }
    RecordingPlot plot(file, csv_file.get());
    plot.Read();
    if (csv_file) {
      // ferror must be read before fclose ends the stream. release keeps the unique_ptr from
      // closing it a second time.
      const bool failed = std::ferror(csv_file.get()) != 0;
      if (std::fclose(csv_file.release()) != 0 || failed) {
        throw std::system_error(errno, std::generic_category(), "write " + csv);
      }
    }
    if (plot.undecoded() > 0) {
      std::fprintf(stderr, "quorvel_plot: %llu samples of %s do not decode as their type; left out\n",
                   static_cast<unsigned long long>(plot.undecoded()), file.c_str());
    }
    if (!plot.complete()) {
      std::fprintf(stderr, "quorvel_plot: %s ends early (a recording that was not finished): its complete part is read\n",
                   file.c_str());
    }
    // Even then a CSV file asked for has been written, holding only the header, and the status is
    // 1.
    if (plot.command_count() + plot.state_count() == 0) {
      throw std::runtime_error(file + " holds no command or state sample");
    }
    // The temporary folder is made only after reading succeeds, so a failed read leaves nothing
    // behind.
    if (mkdtemp(folder.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + folder);
    }
    // The destructor removes the folder, the tables and the gnuplot log, whether the run succeeds
    // or a later step throws. Removal errors are ignored.
    struct RemoveFolder {
      std::string path;
      ~RemoveFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
      }
    } remove_folder{folder};
    WriteTable(folder + "/states.dat", plot.data().states);
    WriteTable(folder + "/commands.dat", plot.data().commands);
    WriteTable(folder + "/intervals.dat", plot.data().intervals);
    RunGnuplot(PlotScript(file, png, folder, plot), folder + "/gnuplot.log");
    std::printf("quorvel_plot: %s: %llu commands, %llu states -> %s%s%s\n", file.c_str(),
                static_cast<unsigned long long>(plot.command_count()),
                static_cast<unsigned long long>(plot.state_count()), png.c_str(), csv.empty() ? "" : ", ",
                csv.c_str());
  } catch (const std::exception& error) {
    // Every failure after argument parsing ends with status 1.
    std::fprintf(stderr, "quorvel_plot: %s\n", error.what());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
