#pragma once
#include <QString>

#include "Conflicts.h"

// Returns why a row was not written, as the windows say it.
QString DiskClashText(const velmora::DiskClash& clash);

// Returns why a folder row was not copied: its tree meets another tree or source of the run.
QString TreeClashText(const QString& caption, const velmora::TreeClash& clash);

// Returns the question asked before a rescue of sources whose file systems or swap areas are in
// use.
QString InUseQuestion(const std::vector<velmora::SourceInUse>& sources);
