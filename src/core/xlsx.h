#pragma once
// The xlsx codec in one include: reading uploaded workbooks (container, shared strings, sheet rows) and writing
// downloadable ones.
#include "core/xlsx_reader.h"
#include "core/xlsx_sheet.h"
#include "core/xlsx_writer.h"
#include "core/xlsx_xml.h"
