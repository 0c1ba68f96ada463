#pragma once

#include <QLatin1String>

// The names of the call database's tables and fields, spelled once. They are the stored names of
// files every earlier version made, so they never change, odd spellings ("Telepone Number")
// included. SQL texts put them in quoted (Database::quoteName); values are always bound.
namespace tallicor::schema {

namespace table {
inline constexpr QLatin1String System("System");
inline constexpr QLatin1String OutBound("OutBound"); // the contacts
inline constexpr QLatin1String OutBoundData("OutBoundData"); // the call log
inline constexpr QLatin1String TypeOfCall("TypeOfCall");
inline constexpr QLatin1String Budget("Budget");
// Tariffs, holidays, the contacts' tariffs and the data each call moved (db/TariffStore)
inline constexpr QLatin1String Tariff("Tariff");
inline constexpr QLatin1String TariffRate("Tariff Rate");
inline constexpr QLatin1String Holiday("Holiday");
inline constexpr QLatin1String ContactTariff("Contact Tariff");
inline constexpr QLatin1String CallTraffic("Call Traffic");
} // namespace table

// A field of the same name in two tables (Name, LocalCall) holds the same thing in both.
namespace field {
inline constexpr QLatin1String Id("ID");
// System
inline constexpr QLatin1String PortNumber("PortNumber");
inline constexpr QLatin1String RegisteredName("Registered Name");
inline constexpr QLatin1String NewInstall("New Install");
// OutBound and OutBoundData
inline constexpr QLatin1String Name("Name");
inline constexpr QLatin1String LocalCall("LocalCall"); // the cost: per call, or per minute when timed
// OutBound
inline constexpr QLatin1String TelephoneNumber("Telepone Number");
inline constexpr QLatin1String ContactNumber("Contact Number");
inline constexpr QLatin1String AccountId("Account ID");
inline constexpr QLatin1String Timed("Timed?");
// OutBoundData (and TypeOfCall, whose one field is named as the table)
inline constexpr QLatin1String Start("Start");
inline constexpr QLatin1String Finish("Finish");
inline constexpr QLatin1String Length("Length");
inline constexpr QLatin1String TypeOfCall("TypeOfCall");
inline constexpr QLatin1String StartTime("StartTime");
inline constexpr QLatin1String FinishTime("FinishTime");
// Budget
inline constexpr QLatin1String MonthlyBudget("Monthly Budget");
inline constexpr QLatin1String WarnedMonth("Warned Month");
inline constexpr QLatin1String WarnedPercent("Warned Percent");
// Tariff (and Name); Contact Tariff is Name and Tariff
inline constexpr QLatin1String ConnectionFee("Connection Fee");
inline constexpr QLatin1String FirstUnit("First Unit");
inline constexpr QLatin1String MinimumCharge("Minimum Charge");
inline constexpr QLatin1String PerMB("Per MB");
// Tariff Rate
inline constexpr QLatin1String Tariff("Tariff");
inline constexpr QLatin1String Days("Days");
inline constexpr QLatin1String From("From");
inline constexpr QLatin1String To("To");
inline constexpr QLatin1String UnitSeconds("Unit Seconds");
inline constexpr QLatin1String PerUnit("Per Unit");
// Holiday (and Name)
inline constexpr QLatin1String Date("Date");
// Call Traffic (and Start)
inline constexpr QLatin1String Sent("Sent");
inline constexpr QLatin1String Received("Received");
} // namespace field

} // namespace tallicor::schema
