// quorvel_api: the Python face of QuorvelDriver and its value containers. Binds and
// converts only; clamping, validation and the control loop live in the driver.
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "fixed_size_array_caster.hpp"
#include "pybind11_abseil/status_caster.hpp"
#include "quorvel/driver/quorvel_driver.hpp"
#include "quorvel/version.hpp"

namespace py = pybind11;
using quorvel::containers::IMUState;
using quorvel::containers::JointArray;
using quorvel::containers::LowState;
using quorvel::containers::MotorCommand;
using quorvel::containers::MotorState;
using quorvel::driver::DampingCause;
using quorvel::driver::LoopStats;
using quorvel::driver::RemoteWriter;
using quorvel::driver::SafetyStatus;

namespace {

// "Name(field=[...], ...)" from each field's Python repr.
std::string Repr(const char* class_name,
                 std::initializer_list<std::pair<const char*, py::object>> fields) {
  // Appends "name=repr" per field, with an empty separator before the first field and ", " after
  // it. Repr("LowState", {{"foot_force", f}}) gives "LowState(foot_force=" + repr(f) + ")", and an
  // empty field list gives "LowState()". py::repr calls Python's repr, so the caller must hold the
  // interpreter lock, as each __repr__ below does.
  std::string text = std::string(class_name) + "(";
  const char* separator = "";
  for (const auto& [name, value] : fields) {
    text += separator;
    text += name;
    text += "=" + std::string(py::repr(value));
    separator = ", ";
  }
  return text + ")";
}

// The order q, qd, qdd, torque_estimate is the pickled state. MotorStateFromTuple reads indices 0
// to 3 in the same order, so changing one without the other loads pickles into the wrong fields.
py::tuple MotorStateToTuple(const MotorState& state) {
  return py::make_tuple(state.q, state.qd, state.qdd, state.torque_estimate);
}

MotorState MotorStateFromTuple(const py::tuple& items) {
  // The length check comes before any indexing. An element that does not convert to JointArray
  // makes its cast throw instead, and only the local value below has been filled by then.
  if (items.size() != 4) {
    throw std::runtime_error("Invalid state tuple");
  }
  // The new value is filled and returned whole, so a failing cast leaves untouched any instance
  // the caller would assign it to.
  MotorState state;
  state.q = items[0].cast<JointArray>();
  state.qd = items[1].cast<JointArray>();
  state.qdd = items[2].cast<JointArray>();
  state.torque_estimate = items[3].cast<JointArray>();
  return state;
}

// pickle's protocols 0 and 1 rebuild an object through copyreg, which calls the binding
// layer's base type: that throws in C++ with no handler and ends the process. So every class
// answers __reduce_ex__ itself.

// Refuses every protocol with the TypeError that protocols 2 to 5 give on their own.
template <typename Class>
void RefusePickling(py::class_<Class>& cls) {
  // The lambda always throws; its py::object return type only gives the binding a signature.
  // Python's copy.copy and copy.deepcopy fall back to __reduce_ex__ for a class without __copy__
  // or __deepcopy__, so they raise the same TypeError for every class passed through here.
  cls.def(
      "__reduce_ex__",
      [](const py::object& self, int) -> py::object {
        // The message reads module and qualname from the object's type at call time, so one lambda
        // serves every class. The protocol argument is ignored.
        throw py::type_error("cannot pickle '" +
                             std::string(py::str(py::type::of(self).attr("__module__"))) + "." +
                             std::string(py::str(py::type::of(self).attr("__qualname__"))) +
                             "' object");
      },
      py::arg("protocol"), "Pickling is not supported: raises TypeError.");
}

// Reduces as protocol 2 does under every protocol: __new__, then __setstate__ with the
// state. Pickles written by any protocol load the same way.
py::object ReduceAsProtocol2(const py::object& self, int) {
  // object.__reduce_ex__ with 2 returns copyreg.__newobj__, the class and the result of the
  // __getstate__ that py::pickle bound. The incoming protocol number plays no part, so protocols 0
  // to 5 all get the same tuple.
  return py::module_::import("builtins").attr("object").attr("__reduce_ex__")(self, 2);
}

// Unpickling calls __setstate__ on an instance that __new__ made and nothing built yet,
// which the pickling support builds from the tuple. The binding layer treats any function
// named "__setstate__" as such a construction and silently skips it on a built instance, so
// the method is bound under another name: on a built MotorState it replaces the four arrays.
void BindMotorStateSetState(py::class_<MotorState>& cls) {
  // The __setstate__ that py::pickle installed is kept in the lambda and is the only way an
  // unbuilt instance gets its C++ value. This must therefore run after the py::pickle def, which
  // is why BindMotorState calls it last.
  py::object build_from_state = cls.attr("__setstate__");
  cls.attr("__setstate__") = py::cpp_function(
      [build_from_state](const py::object& self, const py::tuple& state) {
        // The check guards the reinterpret_cast below, which reads the object as an instance of a
        // bound type. A call such as MotorState.__setstate__(other, state) with any other object
        // stops here with TypeError.
        if (!py::isinstance<MotorState>(self)) {
          throw py::type_error("__setstate__ needs a MotorState");
        }
        auto* instance = reinterpret_cast<py::detail::instance*>(self.ptr());
        // instance_registered() is true once a C++ value lives in the instance, whether from
        // __init__, a copy or a value returned from C++. Unpickling's __new__ gives an instance
        // where it is false, so that case goes to the captured construction.
        if (instance->get_value_and_holder().instance_registered()) {
          // MotorStateFromTuple builds the whole new value before the assignment. A tuple of the
          // wrong length therefore raises RuntimeError and leaves all four arrays as they were.
          self.cast<MotorState&>() = MotorStateFromTuple(state);
        } else {
          build_from_state(self, state);
        }
      },
      py::is_method(cls), py::name("set_state"), py::arg("state"),
      "Sets q, qd, qdd and torque_estimate from a tuple of four lists of 12 floats; "
      "RuntimeError \"Invalid state tuple\" for another length.");
}

void BindLowState(py::module_& m) {
  // LowState and IMUState cannot be pickled, nor copied with the copy module, because
  // RefusePickling's __reduce_ex__ raises for both.
  py::class_<LowState> cls(m, "LowState", "Foot contact forces.");
  RefusePickling(cls);
  cls
      .def(py::init<>(), "All forces zero.")
      .def_readwrite("foot_force", &LowState::foot_force,
                     "Force of each foot: front right, front left, hind right, hind left.")
      .def("__repr__", [](const LowState& state) {
        return Repr("LowState", {{"foot_force", py::cast(state.foot_force)}});
      });
}

void BindIMUState(py::module_& m) {
  py::class_<IMUState> cls(m, "IMUState", "Orientation and motion from the inertial unit.");
  RefusePickling(cls);
  cls
      .def(py::init<>(), "All values zero.")
      .def_readwrite("quaternion", &IMUState::quaternion, "Orientation quaternion (w, x, y, z).")
      .def_readwrite("gyroscope", &IMUState::gyroscope, "Angular velocity (rad/s).")
      .def_readwrite("accelerometer", &IMUState::accelerometer, "Acceleration (m/s^2).")
      .def_readwrite("rpy", &IMUState::rpy, "Roll, pitch, yaw (rad).")
      .def("__repr__", [](const IMUState& state) {
        return Repr("IMUState", {{"quaternion", py::cast(state.quaternion)},
                                 {"gyroscope", py::cast(state.gyroscope)},
                                 {"accelerometer", py::cast(state.accelerometer)},
                                 {"rpy", py::cast(state.rpy)}});
      });
}

// MotorState is the only container that pickles and copies. py::pickle supplies __getstate__ and
// the construct-from-tuple __setstate__, and ReduceAsProtocol2 routes every protocol through them.
// __copy__ and __deepcopy__ return the C++ value by value, which the binding turns into a new
// Python object with its own arrays.
void BindMotorState(py::module_& m) {
  py::class_<MotorState> cls(m, "MotorState",
                            "Measured state of the twelve motors, by joint index.");
  cls
      .def(py::init<>(), "All values zero.")
      .def_readwrite("q", &MotorState::q, "Position (rad).")
      .def_readwrite("qd", &MotorState::qd, "Velocity (rad/s).")
      .def_readwrite("qdd", &MotorState::qdd, "Acceleration (rad/s^2).")
      .def_readwrite("torque_estimate", &MotorState::torque_estimate, "Estimated torque (N m).")
      .def(py::pickle(&MotorStateToTuple, &MotorStateFromTuple))
      .def("__reduce_ex__", &ReduceAsProtocol2, py::arg("protocol"),
           "Pickles through __getstate__ and __setstate__ under every protocol.")
      .def("__copy__", [](const MotorState& state) { return state; }, "An independent copy.")
      .def(
          "__deepcopy__", [](const MotorState& state, const py::dict&) { return state; },
          py::arg("memo"), "An independent copy.")
      .def("__repr__", [](const MotorState& state) {
        return Repr("MotorState", {{"q", py::cast(state.q)},
                                   {"qd", py::cast(state.qd)},
                                   {"qdd", py::cast(state.qdd)},
                                   {"torque_estimate", py::cast(state.torque_estimate)}});
      });
  // Must follow the py::pickle def above, whose __setstate__ it reads and wraps.
  BindMotorStateSetState(cls);
}

void BindMotorCommand(py::module_& m) {
  py::class_<MotorCommand> cls(m, "MotorCommand",
                              "A command for the twelve motors, by joint index.");
  // Commands refuse pickling and the copy module; of the containers, only MotorState round-trips.
  RefusePickling(cls);
  cls
      .def(py::init<>(), "Standing positions 0.0, 0.9, -1.8 per leg; everything else 0.")
      .def_readwrite("q_setpoint", &MotorCommand::q_setpoint, "Position set-point (rad).")
      .def_readwrite("qd_setpoint", &MotorCommand::qd_setpoint, "Velocity set-point (rad/s).")
      .def_readwrite("torque_feedforward", &MotorCommand::torque_feedforward,
                     "Feed-forward torque (N m).")
      .def_readwrite("stiffness", &MotorCommand::stiffness, "Position gain, 0 to 100.")
      .def_readwrite("damping", &MotorCommand::damping, "Velocity gain, 0 to 100.")
      .def("__repr__", [](const MotorCommand& command) {
        return Repr("MotorCommand", {{"q_setpoint", py::cast(command.q_setpoint)},
                                     {"qd_setpoint", py::cast(command.qd_setpoint)},
                                     {"torque_feedforward", py::cast(command.torque_feedforward)},
                                     {"stiffness", py::cast(command.stiffness)},
                                     {"damping", py::cast(command.damping)}});
      });
}

// Nested in QuorvelDriver, so that the module keeps its five classes.
void BindLoopStats(py::class_<QuorvelDriver>& driver) {
  // Bound in QuorvelDriver's scope, so Python sees it as QuorvelDriver.LoopStats. With no
  // constructor bound, Python code cannot create one; instances come only from loop_stats().
  py::class_<LoopStats> cls(driver, "LoopStats",
                            "The control loop's statistics since its thread started or "
                            "reset_loop_stats(); read-only.");
  RefusePickling(cls);
  cls.def_readonly("cycles", &LoopStats::cycles, "Samples published.")
      .def_readonly("overruns", &LoopStats::overruns,
                    "Cycles that ended after their deadline and so did not sleep.")
      .def_readonly("late_median_us", &LoopStats::late_median_us,
                    "Median wake-up lateness after the deadline (us), within 5% or 1 us; "
                    "0 before the first wake-up.")
      .def_readonly("late_p99_us", &LoopStats::late_p99_us,
                    "99th percentile of the wake-up lateness (us), within 5% or 1 us.")
      .def_readonly("late_max_us", &LoopStats::late_max_us, "Largest wake-up lateness (us).")
      .def_readonly("watchdog_trips", &LoopStats::watchdog_trips, "Entries into damping.")
      .def_readonly("overrun_lines_dropped", &LoopStats::overrun_lines_dropped,
                    "Overrun lines dropped because the output did not take them in time.")
      .def_readonly("write_failures", &LoopStats::write_failures,
                    "Samples the DDS library refused to send.")
      .def("__repr__", [](const LoopStats& stats) {
        return Repr("LoopStats", {{"cycles", py::cast(stats.cycles)},
                                  {"overruns", py::cast(stats.overruns)},
                                  {"late_median_us", py::cast(stats.late_median_us)},
                                  {"late_p99_us", py::cast(stats.late_p99_us)},
                                  {"late_max_us", py::cast(stats.late_max_us)},
                                  {"watchdog_trips", py::cast(stats.watchdog_trips)},
                                  {"overrun_lines_dropped", py::cast(stats.overrun_lines_dropped)},
                                  {"write_failures", py::cast(stats.write_failures)}});
      });
}

py::object CauseName(DampingCause cause) {
  // DampingCauseName gives nullptr only for kNone, which becomes None. Every other cause becomes
  // its name string.
  const char* name = quorvel::driver::DampingCauseName(cause);
  return name == nullptr ? py::object(py::none()) : py::object(py::str(name));
}

// Trips by cause name, every cause listed.
py::dict TripsByCause(const SafetyStatus& status) {
  py::dict trips;
  // Index 0 is kNone and is skipped, so the dict holds the seven real causes. The cast is valid
  // because DampingCause's values run 0 to 7 in declaration order and trips has kDampingCauses (8)
  // entries. After two command timeouts the result is {"command_timeout": 2, "no_state": 0, ...,
  // "estop": 0}.
  for (size_t cause = 1; cause < status.trips.size(); ++cause) {
    trips[CauseName(static_cast<DampingCause>(cause))] = status.trips[cause];
  }
  return trips;
}

py::dict LimitedByKind(const SafetyStatus& status) {
  py::dict limited;
  // Indices 0, 1 and 2 match kStep, kVelocity and kTorque, and none is skipped because LimitKind
  // has no "none" value. Each call builds a fresh dict, so editing the result changes nothing in
  // the status.
  for (size_t kind = 0; kind < status.limited.size(); ++kind) {
    limited[quorvel::driver::LimitKindName(static_cast<quorvel::driver::LimitKind>(kind))] =
        status.limited[kind];
  }
  return limited;
}

void BindSafetyStatus(py::class_<QuorvelDriver>& driver) {
  // Like LoopStats, nested and without a constructor: instances come from safety_status().
  py::class_<SafetyStatus> cls(driver, "SafetyStatus",
                               "The safety state at the moment safety_status() was called; "
                               "read-only.");
  RefusePickling(cls);
  cls.def_property_readonly(
         "mode", [](const SafetyStatus& status) { return quorvel::driver::SafetyModeName(status.mode); },
         "\"stopped\" (no control loop), \"running\" (publishing the stored command) or "
         "\"damping\".")
      .def_property_readonly(
          "cause", [](const SafetyStatus& status) { return CauseName(status.cause); },
          "Why the driver damps or last damped: \"command_timeout\", \"no_state\", "
          "\"damp\", \"state_timeout\", \"foreign_controller\", \"exit\", \"estop\"; None "
          "when it never did.")
      .def_readonly("since_s", &SafetyStatus::since_s, "Seconds in the current mode.")
      .def_readonly("estopped", &SafetyStatus::estopped, "Whether the latched stop holds.")
      .def_property_readonly("trips", &TripsByCause,
                             "Entries into damping since the driver was made, by cause (a new "
                             "dict).")
      .def_property_readonly("limited", &LimitedByKind,
                             "Cycles in which a bound of set_limits changed the command, by "
                             "kind: \"step\", \"velocity\", \"torque\" (a new dict).")
      .def_readonly("states_refused", &SafetyStatus::states_refused,
                    "State samples refused because another writer than the locked one sent "
                    "them.")
      .def("__repr__", [](const SafetyStatus& status) {
        // The repr builds trips and limited the same way the properties do, so it shows every
        // cause and kind, zero counts included.
        return Repr("SafetyStatus",
                    {{"mode", py::str(quorvel::driver::SafetyModeName(status.mode))},
                     {"cause", CauseName(status.cause)},
                     {"since_s", py::cast(status.since_s)},
                     {"estopped", py::cast(status.estopped)},
                     {"trips", TripsByCause(status)},
                     {"limited", LimitedByKind(status)},
                     {"states_refused", py::cast(status.states_refused)}});
      });
}

// None, or a number (TypeError otherwise).
std::optional<double> OptionalFloat(const py::object& value) {
  // None passes through as an empty optional, which the driver treats as no bound for that kind.
  if (value.is_none()) {
    return std::nullopt;
  }
  // Only Python float and int pass, and bool too, being an int subclass. A string such as "1.5"
  // raises TypeError here, naming its type ("got str"), before the driver sees anything. Range and
  // finiteness are left to the driver.
  if (!py::isinstance<py::float_>(value) && !py::isinstance<py::int_>(value)) {
    throw py::type_error("a bound must be None or a number, got " +
                         std::string(py::str(py::type::of(value).attr("__name__"))));
  }
  return value.cast<double>();
}

void BindRemoteWriter(py::class_<QuorvelDriver>& driver) {
  // Nested and constructor-less like the other result types; controllers() and state_sources() are
  // the only sources of instances.
  py::class_<RemoteWriter> cls(driver, "Writer",
                               "Another writer of one of the robot's topics, as DDS discovery "
                               "announces it; read-only.");
  RefusePickling(cls);
  cls.def_readonly("id", &RemoteWriter::id, "The writer's GUID, 32 hexadecimal digits; stable for its life.")
      .def_readonly("host", &RemoteWriter::host, "Its host; \"\" until announced.")
      .def_readonly("process", &RemoteWriter::process, "Its process's name; \"\" until announced.")
      .def_readonly("pid", &RemoteWriter::pid, "Its process id; -1 until announced.")
      .def("__repr__", [](const RemoteWriter& writer) {
        return Repr("Writer", {{"id", py::str(writer.id)},
                               {"host", py::str(writer.host)},
                               {"process", py::str(writer.process)},
                               {"pid", py::cast(writer.pid)}});
      });
}

// A list of writers, or StatusNotOk for the status.
py::list WritersOrRaise(const absl::StatusOr<std::vector<RemoteWriter>>& writers) {
  if (!writers.ok()) {
    // The status caster throws for a non-ok status, so control never reaches the *writers
    // dereference below with an error. For an ok status the cast would give None, but this line
    // runs only when the status is not ok.
    py::cast(writers.status());  // raises StatusNotOk
  }
  py::list list;
  // Each writer becomes a QuorvelDriver.Writer object in a list that is new on every call.
  for (const RemoteWriter& writer : *writers) {
    list.append(py::cast(writer));
  }
  return list;
}

using quorvel::recorder::RecordingStats;

void BindRecordingStats(py::class_<QuorvelDriver>& driver) {
  // Returned by stop_recording() and recording_stats(); Python code cannot construct one.
  py::class_<RecordingStats> cls(driver, "RecordingStats",
                                 "A recording's counts, when asked for; read-only.");
  RefusePickling(cls);
  cls.def_readonly("commands", &RecordingStats::commands, "Command samples recorded.")
      .def_readonly("states", &RecordingStats::states, "State samples recorded.")
      .def_readonly("dropped", &RecordingStats::dropped,
                    "Samples not recorded: a full ring, an ended recording, a write error.")
      .def_readonly("bytes", &RecordingStats::bytes, "Bytes that reached the file.")
      .def_property_readonly(
          "error",
          [](const RecordingStats& stats) -> py::object {
            // An empty error string means the recording has not ended early, and it reads as None.
            // The repr below applies the same rule.
            return stats.error.empty() ? py::object(py::none()) : py::object(py::str(stats.error));
          },
          "Why the recording ended early (a full disk, say), or None.")
      .def("__repr__", [](const RecordingStats& stats) {
        return Repr("RecordingStats",
                    {{"commands", py::cast(stats.commands)},
                     {"states", py::cast(stats.states)},
                     {"dropped", py::cast(stats.dropped)},
                     {"bytes", py::cast(stats.bytes)},
                     {"error", stats.error.empty() ? py::object(py::none()) : py::object(py::str(stats.error))}});
      });
}

quorvel::recorder::Compression CompressionNamed(const std::string& name) {
  // Matches exactly and is case-sensitive: "ZSTD" or "" raises ValueError, quoting the text that
  // was given.
  if (name == "zstd") return quorvel::recorder::Compression::kZstd;
  if (name == "none") return quorvel::recorder::Compression::kNone;
  throw py::value_error("compression must be \"zstd\" or \"none\", got \"" + name + "\"");
}

// The drivers that ever recorded, so that the interpreter's exit finishes their files.
py::object Recordings() {
  // The WeakSet holds drivers without keeping them alive, so a destroyed driver drops out of it by
  // itself. The set sits behind a heap pointer that is never deleted, because a plain static
  // py::object would release its reference during process teardown, possibly after the interpreter
  // is gone. The first call imports weakref and makes the set; later calls return the same set.
  static py::object* recordings = new py::object(py::module_::import("weakref").attr("WeakSet")());
  return *recordings;
}

void BindRecording(py::class_<QuorvelDriver>& cls) {
  // RecordingStats is bound before the methods that return it, so their generated signatures can
  // name it.
  BindRecordingStats(cls);
  cls.def(
         "start_recording",
         [](py::object self, const py::object& path, const std::string& compression) {
           // self is taken as a py::object so that the same Python object can be added to the set
           // at the end.
           QuorvelDriver& driver = self.cast<QuorvelDriver&>();
           // os.fspath accepts a str or an object with __fspath__ and raises TypeError otherwise.
           // This conversion and the compression check both run before any recording work, so a
           // bad argument changes nothing.
           const std::string file = py::str(py::module_::import("os").attr("fspath")(path));
           const auto stored = CompressionNamed(compression);
           try {
             // The release object lives only inside the try block. When start_recording throws,
             // unwinding re-acquires the interpreter lock before either handler runs, and the
             // handlers need that lock to build Python objects.
             py::gil_scoped_release release;
             driver.start_recording(file, stored);
           } catch (const std::system_error& error) {
             // Calling OSError with (errno, message, filename) sets those three attributes and
             // picks the matching subclass. A missing directory (ENOENT) therefore raises
             // FileNotFoundError with the path as its filename; error_already_set carries that
             // pending exception.
             PyErr_SetObject(PyExc_OSError, py::make_tuple(error.code().value(), error.what(), file).ptr());
             throw py::error_already_set();
           } catch (const std::logic_error& error) {
             // std::system_error derives from std::runtime_error, not std::logic_error, so the two
             // handlers never compete. The logic_error case is a recording that already runs.
             throw py::value_error(error.what());
           }
           // Reached only after a successful start. Adding a driver that is already in the set
           // changes nothing, since a set holds each member once.
           Recordings().attr("add")(self);
         },
         py::arg("path"), py::arg("compression") = "zstd",
         "Records every command the loop publishes (the exact sample, CRC included) and every "
         "state sample the driver takes into the MCAP file path, across stop_thread and "
         "initialize_thread, until stop_recording(), destruction or the interpreter's exit. "
         "compression: \"zstd\" or \"none\". OSError naming the path when the file cannot be "
         "made; ValueError while a recording runs.")
      .def(
          "stop_recording",
          [](QuorvelDriver& driver) {
            // The same lock pattern as start_recording. The lock comes back when release leaves
            // scope: on return, before the stats become a Python object, and on a throw, before
            // the handler builds ValueError.
            try {
              py::gil_scoped_release release;
              return driver.stop_recording();
            } catch (const std::logic_error& error) {
              throw py::value_error(error.what());
            }
          },
          "Finishes the recording's file and returns its QuorvelDriver.RecordingStats, "
          "without holding the interpreter lock. ValueError when none runs.")
      .def(
          "recording_stats",
          [](const QuorvelDriver& driver) -> py::object {
            // Runs with the lock held; an empty result, meaning no recording runs, becomes None.
            const auto stats = driver.recording_stats();
            return stats ? py::cast(*stats) : py::object(py::none());
          },
          "The running recording's QuorvelDriver.RecordingStats, or None.");
  // Drivers that live until the interpreter's end finish their files before it.
  py::module_::import("atexit").attr("register")(py::cpp_function([] {
    // Registered once, when the module is imported. The set is copied into a list first, so a
    // driver whose last reference goes away during the loop cannot change the set while it is
    // being iterated.
    for (const py::handle& held : py::list(Recordings())) {
      QuorvelDriver& driver = held.cast<QuorvelDriver&>();
      // The lock is released per driver while its file is finished, and re-acquired at the end of
      // each iteration before the next cast.
      py::gil_scoped_release release;
      // Only drivers whose recording still runs are stopped. A driver already stopped by
      // stop_recording is skipped, because stop_recording throws when no recording runs.
      if (driver.recording_stats()) {
        driver.stop_recording();
      }
    }
  }));
}

QuorvelDriver::ExitPolicy ExitPolicyNamed(const std::string& name) {
  // Exact, case-sensitive matches: "damp" gives kDamp and "stop" gives kStop; any other text
  // raises ValueError.
  if (name == "damp") return QuorvelDriver::ExitPolicy::kDamp;
  if (name == "stop") return QuorvelDriver::ExitPolicy::kStop;
  throw py::value_error("on_success must be \"damp\" or \"stop\", got \"" + name + "\"");
}

// Waits with the interpreter lock released, so that other Python threads run; a signal
// that arrives meanwhile (Ctrl-C) ends the wait with its exception.
bool WaitForState(QuorvelDriver& driver, double timeout_s) {
  bool interrupted = false;
  bool arrived = false;
  {
    py::gil_scoped_release release;
    // The callback runs on the waiting thread without the lock, so it takes the lock only to call
    // PyErr_CheckSignals, which runs Python's signal handlers. A handler that raises, such as
    // KeyboardInterrupt for Ctrl-C, leaves its exception pending and makes the call return -1, and
    // the callback then returns true.
    arrived = driver.wait_for_state(timeout_s, [&interrupted] {
      py::gil_scoped_acquire acquire;
      interrupted = PyErr_CheckSignals() != 0;
      return interrupted;
    });
  }
  // The exception is raised only after the block above has re-acquired the lock. It takes
  // precedence even when a sample also arrived, so the caller sees KeyboardInterrupt rather than
  // True.
  if (interrupted) {
    throw py::error_already_set();
  }
  return arrived;
}

py::object StateAge(const QuorvelDriver& driver) {
  // A negative age, meaning no sample yet, becomes None; an age of 0.0 is a real age and stays a
  // number.
  const double age = driver.state_age();
  return age < 0 ? py::none() : py::cast(age);
}

void BindSafetyAndTiming(py::class_<QuorvelDriver>& cls) {
  BindLoopStats(cls);
  BindSafetyStatus(cls);
  BindRemoteWriter(cls);
  BindRecording(cls);
  // Methods bound plainly run with the interpreter lock held. Those given
  // py::call_guard<py::gil_scoped_release> run without it, which lets other Python threads run
  // while they block.
  cls.def("state_count", &QuorvelDriver::state_count,
          "State samples received since initialize().")
      .def("state_age", &StateAge,
           "Seconds since the newest state sample arrived (monotonic clock); None before "
           "the first.")
      .def("wait_for_state", &WaitForState, py::arg("timeout_s"),
           "Waits, without holding the interpreter lock, until a state sample newer than the "
           "newest at the call arrives: True, or False once timeout_s seconds have passed "
           "(math.inf: no limit). ValueError for a negative or NaN timeout.")
      .def("set_direct_state_delivery", &QuorvelDriver::set_direct_state_delivery,
           py::arg("direct"),
           "For the next initialize(): True delivers each state sample on the DDS library's "
           "receive thread, one thread hand-off sooner than the default (False), which hands "
           "it to a thread of its own through a queue of length 1.")
      .def("loop_stats", &QuorvelDriver::loop_stats,
           "The control loop's LoopStats since its thread started or reset_loop_stats().")
      .def("reset_loop_stats", &QuorvelDriver::reset_loop_stats,
           "Starts the loop statistics again from zero.")
      .def("set_overrun_messages", &QuorvelDriver::set_overrun_messages, py::arg("enabled"),
           "Whether an overrun prints its line on standard output (True unless set False); "
           "loop_stats() counts overruns either way.")
      .def("set_command_timeout", &QuorvelDriver::set_command_timeout, py::arg("timeout_s"),
           py::arg("damping") = 2.0,
           "Command watchdog: while the thread runs and no update_command came for longer "
           "than timeout_s seconds, every cycle publishes the damping command (kp 0, kd "
           "damping, tau 0, dq 0, q the last commanded position) until an update_command "
           "arrives. 0 turns it off (the default); otherwise at least two control periods. "
           "Setting it never ends a damping. ValueError for a timeout that is negative, NaN "
           "or too short, or a damping outside (0, 100].")
      .def("damp", &QuorvelDriver::damp, py::arg("damping") = 2.0,
           "Publishes the damping command from the next cycle on, until an update_command "
           "arrives. ValueError for a damping outside (0, 100].")
      .def("safety_status", &QuorvelDriver::safety_status,
           "The safety state now: a QuorvelDriver.SafetyStatus.")
      .def("is_running", &QuorvelDriver::is_running, "Whether the control loop runs.")
      .def(
          "controllers",
          [](const QuorvelDriver& driver) {
            // The driver call runs without the lock. Conversion, and any StatusNotOk, happen only
            // after the lock is back, because WritersOrRaise builds Python objects.
            absl::StatusOr<std::vector<RemoteWriter>> writers;
            {
              py::gil_scoped_release release;
              writers = driver.controllers();
            }
            return WritersOrRaise(writers);
          },
          "The other writers of \"rt/lowcmd\" that DDS discovery knows (other drivers of this "
          "process included): a list of QuorvelDriver.Writer. StatusNotOk before initialize().")
      .def(
          "state_sources",
          [](const QuorvelDriver& driver) {
            absl::StatusOr<std::vector<RemoteWriter>> writers;
            {
              py::gil_scoped_release release;
              // Same pattern as controllers(): the query runs unlocked, and conversion waits for
              // the lock.
              writers = driver.state_sources();
            }
            return WritersOrRaise(writers);
          },
          "The writers of \"rt/lowstate\" that DDS discovery knows: a list of "
          "QuorvelDriver.Writer. StatusNotOk before initialize().")
      .def(
          "controller_id",
          [](const QuorvelDriver& driver) -> py::object {
            const std::string id = driver.controller_id();
            // An empty id, as before initialize(), reads as None.
            return id.empty() ? py::object(py::none()) : py::object(py::str(id));
          },
          "This driver's own writer of \"rt/lowcmd\", as other drivers' controllers() name "
          "it; None before initialize().")
      .def("set_exclusive", &QuorvelDriver::set_exclusive, py::arg("exclusive"),
           py::call_guard<py::gil_scoped_release>(),
           "Exclusive mode (off by default): while another writer of \"rt/lowcmd\" exists, "
           "initialize_thread raises StatusNotOk naming its process, pid and host; when one "
           "appears while the loop runs, the loop damps (cause \"foreign_controller\") and a "
           "line naming it goes to standard error; only an update_command after it is gone "
           "ends the damping.")
      .def("set_state_source_lock", &QuorvelDriver::set_state_source_lock, py::arg("lock"),
           py::call_guard<py::gil_scoped_release>(),
           "State source lock (off by default): state is taken only from the first writer of "
           "\"rt/lowstate\" seen after initialize() (or after the lock is set); samples of "
           "others are dropped and counted in safety_status().states_refused; once that "
           "writer is gone, the next one to send takes its place.")
      .def("set_state_timeout", &QuorvelDriver::set_state_timeout, py::arg("timeout_s"),
           py::arg("damping") = 2.0,
           "Stale state: while the thread runs and no state sample arrived for longer than "
           "timeout_s seconds, every cycle publishes the damping command; it ends only with "
           "an update_command after state has resumed. 0 turns it off (the default); "
           "otherwise at least two control periods. ValueError as for set_command_timeout.")
      .def("estop", &QuorvelDriver::estop, py::arg("damping") = 2.0,
           "The latched stop: damps at once and publishes nothing but the damping command "
           "until rearm(); update_command still stores commands. ValueError for a damping "
           "outside (0, 100].")
      .def("rearm", &QuorvelDriver::rearm,
           "Ends the latched stop; the damping goes on until an update_command that arrives "
           "after this call.")
      .def("set_soft_start", &QuorvelDriver::set_soft_start, py::arg("seconds"),
           "When a damping ends, the stiffness and damping gains ramp linearly from the "
           "damping command's to the commanded ones over seconds (0, the default: at once). "
           "ValueError for a negative, NaN or infinite time.")
      .def("set_limits",
           [](QuorvelDriver& driver, const py::object& max_step, const py::object& max_velocity,
              const py::object& max_torque) {
             // Each bound goes through OptionalFloat before set_limits runs. A wrong type in any
             // of the three therefore raises TypeError and set_limits is never called, whatever
             // order the arguments are evaluated in.
             driver.set_limits(OptionalFloat(max_step), OptionalFloat(max_velocity),
                               OptionalFloat(max_torque));
           },
           py::arg("max_step") = py::none(),
           py::arg("max_velocity") = py::none(), py::arg("max_torque") = py::none(),
           "Bounds each published command, after the joint limits: q within max_step rad of "
           "the newest measured position of its joint, dq within +-max_velocity rad/s, tau "
           "within +-max_torque N m (None: no bound). Until the first state sample, a stiff "
           "command under a max_step bound is replaced by the damping command. Counted in "
           "safety_status().limited. ValueError for a bound that is not a finite number > 0.")
      .def("set_realtime", &QuorvelDriver::set_realtime, py::arg("priority"), py::arg("cpu") = -1,
           py::arg("lock_memory") = false, py::call_guard<py::gil_scoped_release>(),
           "Runs the control thread with SCHED_FIFO at priority 1 to 99 (0: normal "
           "scheduling) and, for cpu >= 0, on that processor only (one the process may use, "
           "whatever the calling thread is pinned to); at once and at every later start. "
           "lock_memory=True also locks the process's memory (mlockall). StatusNotOk: "
           "INVALID_ARGUMENT for a priority or cpu out of range, PERMISSION_DENIED (saying "
           "what to grant) when the process may not; nothing changes then.")
      .def(
          "set_exit_damping",
          [](QuorvelDriver& driver, double seconds, double damping, const std::string& on_success) {
            // ExitPolicyNamed runs before set_exit_damping is called, so an unknown on_success
            // raises ValueError and the driver's exit settings stay as they were.
            driver.set_exit_damping(seconds, damping, ExitPolicyNamed(on_success));
          },
          py::arg("seconds"), py::arg("damping") = 2.0, py::arg("on_success") = "damp",
          "How long (0.5 s unless set) and with which gain the end of a with block damps the "
          "robot before it stops the thread. on_success=\"stop\", or 0 s: a block left without "
          "an exception stops the thread without damping (the robot keeps the last command); "
          "a block left by an exception always damps (with 0 s: the damping command is the "
          "last one published). ValueError for a time outside 0 to 60 s, a damping outside (0, 100], "
          "or another on_success.")
      .def(
          "__enter__",
          [](py::object self) {
            // self is returned rather than a new reference to the driver, so `with
            // QuorvelDriver(...) as d` binds d to the same Python object.
            QuorvelDriver& driver = self.cast<QuorvelDriver&>();
            absl::Status status;
            {
              py::gil_scoped_release release;
              status = driver.enter_block();
            }
            // enter_block ran without the lock; the cast runs with it again and raises StatusNotOk
            // for a failure. For success its result is discarded.
            py::cast(status);
            return self;
          },
          "Initialises (unless done) and starts the control thread (unless running). Blocks "
          "nest: only the outermost one stops the thread.")
      .def(
          "__exit__",
          [](QuorvelDriver& driver, const py::object& exc_type, const py::object&, const py::object&) {
            // Only exc_type decides; None means the block ended normally. The lambda returns None,
            // which Python reads as false, so an exception from the block is never suppressed.
            const bool by_exception = !exc_type.is_none();
            // The lock stays released through the whole exit damping (0.5 s unless set), so other
            // Python threads keep running meanwhile, including ones that call update_command.
            py::gil_scoped_release release;
            driver.exit_block(by_exception);
          },
          py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
          "At the end of the outermost block: damps for the exit damping time without holding "
          "the interpreter lock, whatever commands other threads send, then stops the "
          "control thread and publishes the damping command once more; an exception raised "
          "in the block propagates.");
}

void BindQuorvelDriver(py::module_& m) {
  py::class_<QuorvelDriver> cls(m, "QuorvelDriver", "Drives the twelve leg motors over DDS.");
  // The driver itself refuses pickling and copying, like the nested result types.
  RefusePickling(cls);
  cls
      .def(py::init<std::string, int64_t>(), py::arg("network_interface"),
           py::arg("control_period_us"),
           "Stores the network interface name and the control period in microseconds "
           "(0: back to back); ValueError for a negative period. No DDS work yet.")
      .def("initialize", &QuorvelDriver::initialize, py::call_guard<py::gil_scoped_release>(),
           "Joins DDS domain 0 on the interface and creates the command publisher and the "
           "state subscriber. Blocks at least 100 ms, without holding the interpreter lock.")
      .def("initialize_thread", &QuorvelDriver::initialize_thread,
           py::call_guard<py::gil_scoped_release>(),
           "Starts the control loop; StatusNotOk before initialize or while it runs.")
      .def("stop_thread", &QuorvelDriver::stop_thread, py::call_guard<py::gil_scoped_release>(),
           "Stops the control loop and waits for it, without holding the interpreter lock; "
           "StatusNotOk before initialize_thread.")
      .def("update_command", &QuorvelDriver::update_command, py::arg("command"),
           "Stores the command clamped to the joint limits; ValueError for a NaN, keeping "
           "the previous command.")
      .def("get_low_state", &QuorvelDriver::get_low_state, "The newest foot forces.")
      .def("get_imu_state", &QuorvelDriver::get_imu_state, "The newest IMU state.")
      .def("get_motor_state", &QuorvelDriver::get_motor_state, "The newest motor state.");
  // BindSafetyAndTiming binds the nested classes before the methods that return them, so those
  // methods' signatures name Python classes.
  BindSafetyAndTiming(cls);
}

}  // namespace

PYBIND11_MODULE(quorvel_api, m) {
  // Imported before any binding so that the StatusNotOk type, which the status caster raises,
  // exists when the first failure is turned into an exception.
  py::module_::import("pybind11_abseil.status");
  m.doc() = "Quorvel API bindings";
  m.attr("__version__") = QUORVEL_VERSION_STRING;
  // The containers are bound before the driver, so the driver's method signatures, generated as
  // each method is bound, name them as Python classes. The module ends up with five top-level
  // classes.
  BindLowState(m);
  BindIMUState(m);
  BindMotorState(m);
  BindMotorCommand(m);
  BindQuorvelDriver(m);
}
