// Flight geometry of the traffic model: points on a sphere as unit vectors,
// great-circle angles and courses, and the state one aircraft reports.
#ifndef FEEDPROBE_SUPPORT_SIM_GEOMETRY_H_
#define FEEDPROBE_SUPPORT_SIM_GEOMETRY_H_

#include <cmath>

namespace feedprobe::sim {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180;
constexpr double kEarthRadiusNm = 3440.065;

struct Vec3 {
  double x, y, z;
};

inline Vec3 operator*(Vec3 v, double k) { return {v.x * k, v.y * k, v.z * k}; }
inline Vec3 operator+(Vec3 a, Vec3 b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 operator-(Vec3 a, Vec3 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double Norm(Vec3 v) { return std::sqrt(Dot(v, v)); }
inline Vec3 Cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline Vec3 UnitVector(double lat, double lon) {
  const double phi = lat * kRad;
  const double lambda = lon * kRad;
  return {std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda),
          std::sin(phi)};
}

// The central angle between two points, in radians.
inline double Angle(Vec3 a, Vec3 b) {
  return std::atan2(Norm(Cross(a, b)), Dot(a, b));
}

inline double Clamp(double v, double lo, double hi) {
  return std::min(std::max(v, lo), hi);
}

// Degrees in [0, 360).
inline double Course(double deg) {
  deg = std::fmod(deg, 360);
  if (deg < 0) deg += 360;
  return deg >= 360 ? 0 : deg;
}

// What one aircraft reports at one instant.
struct State {
  double lat, lon;
  double alt_ft;  // pressure altitude
  double spd_kt;
  double trak_deg;
  double vsi_fpm;
  double target_alt_ft;
  bool ground;
};

}  // namespace feedprobe::sim

#endif  // FEEDPROBE_SUPPORT_SIM_GEOMETRY_H_
