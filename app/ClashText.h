#pragma once
#include <QString>

#include "Conflicts.h"

// Returns why a row was not written, as the windows say it.
QString DiskClashText(const velmora::DiskClash& clash);

// Returns the question asked before a rescue of sources whose file systems or swap areas are in
// use.
QString InUseQuestion(const std::vector<velmora::SourceInUse>& sources);
