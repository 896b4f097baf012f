// The confinement of a FastCGI responder once it serves, on Linux: no new
// privileges, and a seccomp filter that lets through the system calls its
// loop makes on this processor and nothing else. Part of the Linux system
// layer, which names `LinuxConfine` as its `Confine`.
//
// The kernel's forms are written out here, as its ABI fixes them, rather
// than taken from its headers, which a build against musl does not see.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "system/system.h"

/// One instruction of a classic BPF program, as the kernel takes it.
struct FilterInstruction {
  uint16_t code;
  uint8_t jump_true;
  uint8_t jump_false;
  uint32_t k;
};

/// What a filter is given of a system call, as the kernel hands it over.
struct FilterCall {
  int32_t number;
  uint32_t architecture;  ///< an AUDIT_ARCH_* value
  uint64_t instruction_pointer;
  uint64_t arguments[6];
};

// The instructions a filter is made of, and the verdicts it returns.
constexpr uint16_t kBpfLoadWord = 0x00 | 0x00 | 0x20;  // BPF_LD | BPF_W | BPF_ABS
constexpr uint16_t kBpfAnd = 0x04 | 0x50 | 0x00;       // BPF_ALU | BPF_AND | BPF_K
constexpr uint16_t kBpfJump = 0x05 | 0x00;             // BPF_JMP | BPF_JA
constexpr uint16_t kBpfJumpEqual = 0x05 | 0x10;        // BPF_JMP | BPF_JEQ | BPF_K
constexpr uint16_t kBpfJumpAtLeast = 0x05 | 0x30;      // BPF_JMP | BPF_JGE | BPF_K
constexpr uint16_t kBpfJumpAnyBit = 0x05 | 0x40;       // BPF_JMP | BPF_JSET | BPF_K
constexpr uint16_t kBpfReturn = 0x06 | 0x00;           // BPF_RET | BPF_K
constexpr uint32_t kVerdictKill = 0x80000000u;         // SECCOMP_RET_KILL_PROCESS
constexpr uint32_t kVerdictTrap = 0x00030000u;         // SECCOMP_RET_TRAP
constexpr uint32_t kVerdictAllow = 0x7FFF0000u;        // SECCOMP_RET_ALLOW

/// The most instructions the service's filter takes.
constexpr uint32_t kServiceFilterRoom = 96;

/// The processor's own kind of system call, as a filter is told it.
extern const uint32_t kFilterArchitecture;

/// Needs room for kServiceFilterRoom instructions at `program`. Leaves there
/// the filter of a responder that serves, for this processor: a call of
/// another processor's kind ends the process at once; of this processor's,
/// those the loop, its reports and its end make pass (open only to read, or
/// to read and write what exists; write only to standard error), and any
/// other is trapped, which raises SIGSYS. Returns how many instructions it
/// left.
uint32_t BuildServiceFilter(FilterInstruction* program);

/// Needs room for kServiceFilterRoom instructions at `program`. Leaves there
/// the filter of a supervisor of workers: what `BuildServiceFilter` passes,
/// and what the supervisor makes and a worker it starts makes before it
/// confines itself (a fork, a wait, its signals, the service's start), still
/// no program started and no socket made. Returns how many instructions.
uint32_t BuildSupervisorFilter(FilterInstruction* program);

/// `SystemLayer::Confine` on Linux, with `BuildServiceFilter`'s filter.
int32_t LinuxConfine(RefusedCallHandler refused, bool* turned_off);

/// `SystemLayer::ConfineSupervisor` on Linux, with `BuildSupervisorFilter`'s.
int32_t LinuxConfineSupervisor(RefusedCallHandler refused, bool* turned_off);
