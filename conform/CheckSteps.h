// The functions that carry out the steps of the plan (conform/CheckPlan.h),
// one per step, each reporting the checks of its step. Worker's main thread.
#pragma once

#include "conform/CheckPlan.h"

namespace ambrel::conform {

StepEnd RunExportStep(StepRun& run);       // DLL-*: conform/ExportChecks.cpp
StepEnd RunExchangeStep(StepRun& run);     // XCH-01, ERR-*: conform/ExchangeChecks.cpp
StepEnd RunListingStep(StepRun& run);      // LST-*: conform/ConnectionChecks.cpp
StepEnd RunOpenStep(StepRun& run);         // OPN-*
StepEnd RunCloseStep(StepRun& run);        // CLS-*
StepEnd RunDescribeStep(StepRun& run);     // DSC-*: conform/DescriptionChecks.cpp
StepEnd RunModesStep(StepRun& run);        // MOD-*
StepEnd RunTdiStep(StepRun& run);          // TDI-01
StepEnd RunTemperatureStep(StepRun& run);  // TMP-*: conform/CoolerShutterChecks.cpp
StepEnd RunShutterStep(StepRun& run);      // SHT-01
StepEnd RunAbortIdleStep(StepRun& run);    // ABT-01: conform/ExposureChecks.cpp
StepEnd RunLightStep(StepRun& run);        // EXP-01 .. EXP-04
StepEnd RunDarkStep(StepRun& run);         // EXP-05
StepEnd RunAbortStep(StepRun& run);        // ABT-02, ABT-03
StepEnd RunReadoutStep(StepRun& run);      // RDO-*: conform/ReadoutChecks.cpp
StepEnd RunLanguageStep(StepRun& run);     // LNG-*, on a load of its own: conform/LanguageChecks.cpp
StepEnd RunCycleStep(StepRun& run);        // CYC-*, on loads of their own: conform/CycleChecks.cpp

}  // namespace ambrel::conform
