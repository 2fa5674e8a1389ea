#pragma once
// Registers the sensor (4), relay (5), network (9) and users (13) pages in
// the setup's page table, built over the program's setup environment.

struct SetupEnv;

void RegisterIoNetUserPages(const SetupEnv& env);
