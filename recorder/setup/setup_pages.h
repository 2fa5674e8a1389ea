#pragma once
// The setup pages of this folder in the page table: system (0), camera (1),
// audio (2) and recording (3), and the backup pages (28, 29, 30), made
// with the frame's environment.
// Unregistered again when the frame goes.

class CSuperFrame;

void RegisterRecorderSetupPages(CSuperFrame* frame);
void UnregisterRecorderSetupPages();
