#pragma once
// The live-view layout file ("xvslay*.bin"): the ini file whose sections give
// the rectangles of the operator view, the control panel and the e-map
// window. The application sets its path at start-up.

#include <string>

void SetLayoutFilePath(const std::string& path);
std::string GetLayoutFilePath();

// Reads section/key of the layout file (at most 63 characters) and stores its
// comma-separated numbers in out in the order read (panel rectangles are left,
// top, right, bottom; "opviewarea" too). Numbers the value lacks become 0.
// A missing or empty key shows the missing-file message naming the section,
// the key and the file, leaves out unchanged and returns 0; else 1.
int ReadIniRect(const char* section, const char* key, int out[4]);
