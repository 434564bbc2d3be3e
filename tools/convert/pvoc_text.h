// The comma-separated text form of a phase-vocoder analysis file.
#pragma once

// The names of the header fields after the magic number, in file order.
constexpr const char PVOC_TITLE_LINE[] =
    "ByteOffset,DataSize,dFormat,Rate,Channels,FrameSize,FrameInc,BSize,frameFormat,MinFreq,"
    "MaxFreq,LogLin";

[[noreturn]] void print_usage_argc(int argc);
