// Copyright The SigTestIntegrator authors
// SPDX-License-Identifier: Apache-2.0

// The decisions of one step of ExitSigtest: each is a function of one look
// and of what the call remembers, and keeps one of the numbered rules that
// README.md ("ExitSigtest") states, which it cites.
#pragma once

#include <cstdint>

#include "platform/system.h"
#include "tool_control/list.h"
#include "tool_control/look.h"
#include "tool_control/memory.h"

namespace sigtest::tool_control {

class Decisions {
 public:
  Decisions(platform::System& system, Look& look, Memory& memory, std::uint64_t now) noexcept
      : look_(look), memory_(memory), now_(now), held_back_(system), awaiting_(system) {}

  // Finds what holds back what in this look, and remembers what it saw.
  // False when there was no memory for it.
  bool Make() noexcept;

  // The topmost window of the trees that may be asked now, or nullptr.
  [[nodiscard]] Sight* NextToAsk() noexcept;
  // Every window the call deals with has gone, or has given its answer.
  [[nodiscard]] bool Done() noexcept;
  // How long until the first grace that is running ends; 0 when none is.
  [[nodiscard]] std::uint64_t GraceLeft() noexcept;
  // Whether `s` is worth a glance between looks: asked less than a poll ago,
  // or its grace began less than a poll ago.
  [[nodiscard]] bool JustBegun(const Sight& s) noexcept;

 private:
  Remembered& Of(const Sight& s) noexcept { return memory_.At(s.memory); }

  bool MayAsk(std::uint32_t place) noexcept;
  [[nodiscard]] bool GoesWithItsOwner(const Sight& s) const noexcept;
  bool HeldBack(std::uint32_t place) noexcept;
  [[nodiscard]] bool InItsGrace(const Remembered& m) const noexcept;
  [[nodiscard]] bool AwaitsAnswer(std::uint32_t process) const noexcept;
  bool AskedBefore(const Sight& s) noexcept;
  bool IsTheUsersQuestion(const Sight& s) noexcept;
  bool HidInAnswer(const Sight& s) noexcept;
  [[nodiscard]] bool OwnersWork(const Sight& s) const noexcept;
  bool WaitsForItsOwner(const Sight& s) noexcept;
  bool CountsAsGone(const Sight& s) noexcept;
  bool Unfinished(std::uint32_t place) noexcept;
  void HoldBack() noexcept;
  void Remember() noexcept;
  bool NoteAwaitedAnswers() noexcept;

  Look& look_;
  Memory& memory_;
  const std::uint64_t now_;
  List<bool> held_back_;          // by place in the look
  List<std::uint32_t> awaiting_;  // the instances whose answer is not in
};

}  // namespace sigtest::tool_control
