#pragma once
// The climate of any place, computed rather than simulated: a mean temperature from an
// equatorial reference, the historical deviation of the current historical year, a latitude
// drop, a height lapse and a geographic deviation map, plus curves over the year and the day;
// and a humidity from latitude bands and height. The tunable numbers are node values and
// animator curves under "/Tarvion/Entity/Global/Weather/Temperature/"; each node is resolved once
// and its handle kept. Degrees Celsius. Main thread only; nothing here allocates per call.

/// E: the mean equatorial sea-level temperature of the reference era.
float GetEquatorialTemperature();
/// K: degrees lost per kilometre above the sea.
float GetTemperatureLapseRate();
/// -(latitude / 90)^2 x P.
float LatitudeTemperatureDrop(float latitude);
float EvaluateHistoricalTemperatureCurve(float year);
float EvaluateSeasonTemperatureCurve(float yearFraction);
float EvaluateDayTemperatureCurve(float dayFraction);
/// -10 .. +10 from the deviation map (0 while it is disabled or missing).
float GeoTemperatureDeviation(float longitude, float latitude);
/// K x (sea level - height x 0.001), height in metres on the -10,000 m datum.
float HeightTemperatureTerm(float height);
/// The mean temperature of a place in the current historical year, without year and day curves.
float ComputeTemperatureAt(float longitude, float latitude);
float ColdestTemperatureAt(float longitude, float latitude);
float WarmestTemperatureAt(float longitude, float latitude);
/// 0 .. 0.95; height in metres on the -10,000 m datum.
float ComputeHumidity(float longitude, float latitude, float height);
/// Bilinear sample of a byte grid at texel coordinates (centres at .5, clamped at the borders).
float SampleGridBilinear(const unsigned char* pixels, unsigned width, unsigned height, float x, float y);
