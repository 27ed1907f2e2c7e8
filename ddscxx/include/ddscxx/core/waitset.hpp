// dds::core::cond::WaitSet and GuardCondition: a thread blocks in a wait set until one of
// its conditions triggers (a reader's read condition, a guard condition set by another
// thread). Used by the channel layer's writer watch.
#pragma once

#include <cstdint>

#include "ddscxx/core/duration.hpp"
#include "ddscxx/core/entity.hpp"
#include "ddscxx/domain/domain_participant.hpp"

namespace dds::core::cond {

// A condition that a program triggers itself, for example to wake a waiting thread.
class GuardCondition : public Entity {
 public:
  GuardCondition(const null_type&) {}  // NOLINT: implicit, like the standard

  // Creates an untriggered guard condition owned by `owner` (dds_create_guardcondition).
  // Throws the mapped dds::core exception on failure; NullReferenceError for a nil owner.
  explicit GuardCondition(const domain::DomainParticipant& owner);

  GuardCondition& operator=(const null_type&) {
    reset();
    return *this;
  }

  // Sets or clears the trigger (dds_set_guardcondition); any thread. Throws the mapped
  // dds::core exception on failure.
  void trigger_value(bool value);
  // Whether it is triggered (dds_read_guardcondition).
  bool trigger_value() const;
};

class WaitSet : public Entity {
 public:
  WaitSet(const null_type&) {}  // NOLINT: implicit, like the standard

  // Creates an empty wait set owned by `owner` (dds_create_waitset). Throws the mapped
  // dds::core exception on failure; NullReferenceError for a nil owner.
  explicit WaitSet(const domain::DomainParticipant& owner);

  WaitSet& operator=(const null_type&) {
    reset();
    return *this;
  }

  // Attaches `condition` (a guard or read condition, dds_waitset_attach). It stays
  // attached until it is deleted, which detaches it. Throws the mapped dds::core
  // exception (attached already: PreconditionNotMetError).
  void attach_condition(const Entity& condition);

  // Blocks until at least one attached condition is triggered or `timeout` has passed
  // (Duration::infinite(): no limit) and returns how many are triggered, 0 after the
  // timeout (dds_waitset_wait). Throws the mapped dds::core exception on failure. One
  // thread waits at a time.
  int32_t wait(const Duration& timeout);
};

}  // namespace dds::core::cond
