#pragma once
// Processor load from the kernel's per-processor time counters (/proc/stat).
// One sample a second: each processor's load is the busy share of the ticks
// that passed since the caller's previous sample. Used by one thread.

#include <cstdint>
#include <functional>
#include <string>

// What a caller keeps per processor between samples.
struct CpuSample {
    uint64_t idle = 0;   // idle + iowait ticks
    uint64_t total = 0;  // all ticks; 0 = no sample yet
};

// 1 when at least one processor line ("cpuN") was found, else 0.
int CpuLoadInit();

// One sample into prev[i] and loads[i] (percent 0-100) for processors
// 0 .. capacity-1. The first sample of a slot has nothing to compare with:
// its load is 0. Returns the number of processors evaluated, or -1 when the
// meter is not initialised or the counters cannot be read (after a read
// failure the meter stays off until the next CpuLoadInit).
int CpuLoadQuery(CpuSample* prev, int* loads, int capacity);

// Drops the buffer; later queries return -1.
void CpuLoadDone();

// Tests: the counters file (empty: /proc/stat).
void CpuLoadSetStatPath(const std::string& path);

// Called once (caption, text) when a read fails; the recorder shows it.
inline constexpr const char* kCpuLoadErrorCaption = "Query Counter ERROR";
inline constexpr const char* kCpuLoadErrorText =
    "ERROR: Unable to obtain data for System//% Total Processor Time counter";
void CpuLoadSetErrorReporter(std::function<void(const char* caption, const char* text)> reporter);
