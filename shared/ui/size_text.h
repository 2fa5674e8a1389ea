#pragma once
// A count of megabytes as the panels and setup pages show it: "%d.%2d %cB",
// gigabytes with thousandths from 1024 MB on ("2. 0 GB"), else megabytes
// with thousandths 0 ("512. 0 MB").

#include <cstdint>
#include <string>

std::string FormatSizeText(uint64_t mb);
