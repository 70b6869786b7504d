#include "data/BatteryData.h"

namespace bms {

CBatteryData::CBatteryData()
    : m_extendedFeatures(true),
      m_boardDate(kInitialBoardDate),
      m_useDateCount(0),
      m_eventTimeCount(0),
      m_maxChargeIntervalFound(false) {
    // Every lamp starts red until the board has said otherwise.
    m_errorFlag.fill(1);
    m_cellVoltage.fill(0);
    m_eventTimes.fill(0);
}

void CBatteryData::Reset() {
    m_cellVoltage.fill(0);
    m_packVoltageText.clear();
    m_currentText.clear();
    m_cycleCountText.clear();
    m_fullChargeCapacityText.clear();
    m_capacityLeftText.clear();
    m_stateOfChargeText.clear();
    m_stateOfHealthText.clear();
    m_maxChargeIntervalText.clear();
    m_temperatureText.clear();
    m_deviceName.clear();
    m_serialNumber.clear();
    m_batteryCode.clear();
    ClearUsageHistory();
    m_rawText.clear();
    m_boardDate = kInitialBoardDate;
    m_values = BatteryValues();
}

void CBatteryData::ResetAfterShutdown() {
    m_errorFlag.fill(1);
    Reset();
}

void CBatteryData::ClearUsageHistory() {
    // The event times themselves stay: they are overwritten as the count grows again, and
    // the search only runs once all of them have been rewritten.
    for (auto& date : m_useDates) {
        date.clear();
    }
    m_useDateCount = 0;
    m_eventTimeCount = 0;
    m_maxChargeIntervalFrom.clear();
    m_maxChargeIntervalTo.clear();
    m_maxChargeIntervalFound = false;
    m_maxChargeIntervalText.clear();
    m_values.maxChargeInterval.reset();
}

}  // namespace bms
