// The pictures are computed in integers only: the committed samples must come out byte for byte
// the same from every build, and floating point (libm's sin, fused multiply-add, x87 excess
// precision) would not promise that across compilers and machines.
#include "tools/gif_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace gifgen {
namespace {

// splitmix64: a seed of 0 works, and the sequence is ours, so no standard library's rand or
// distribution can change the samples.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint32_t next() {
    state_ += 0x9E3779B97F4A7C15u;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
  }

  // 0 .. bound - 1 (0 when bound is 0).
  std::uint32_t below(std::uint32_t bound) {
    return static_cast<std::uint32_t>((std::uint64_t{next()} * bound) >> 32);
  }

  Rgb colour() {
    const std::uint32_t bits = next();
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16)};
  }

 private:
  std::uint64_t state_;
};

// The square root rounded down. sqrt of a double is correctly rounded on every IEEE machine, so
// this stays deterministic; the two loops mend the last unit where the double is not exact.
std::int64_t isqrt(std::int64_t n) {
  if (n <= 0) {
    return 0;
  }
  auto root = static_cast<std::int64_t>(std::sqrt(static_cast<double>(n)));
  while (root * root > n) {
    --root;
  }
  while ((root + 1) * (root + 1) <= n) {
    ++root;
  }
  return root;
}

Picture blank(std::uint16_t width, std::uint16_t height) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.assign(std::size_t{width} * height, 0);
  return picture;
}

// ---- photo ----------------------------------------------------------------------------------

// Colour channels of the scene run 0..65535; a fraction runs 0..65536.
struct Colour {
  std::int64_t r;
  std::int64_t g;
  std::int64_t b;
};

constexpr std::int64_t one = 65536;

Colour mix(const Colour& a, const Colour& b, std::int64_t t) {
  t = std::clamp<std::int64_t>(t, 0, one);
  return {a.r + (((b.r - a.r) * t) >> 16), a.g + (((b.g - a.g) * t) >> 16),
          a.b + (((b.b - a.b) * t) >> 16)};
}

Colour scale(const Colour& c, std::int64_t t) {
  return {(c.r * t) >> 16, (c.g * t) >> 16, (c.b * t) >> 16};
}

Colour add(const Colour& a, const Colour& b) {
  return {a.r + b.r, a.g + b.g, a.b + b.b};
}

// 8 x 8 Bayer thresholds 0..63.
constexpr std::array<std::array<std::uint8_t, 8>, 8> bayer{{
    {0, 32, 8, 40, 2, 34, 10, 42},
    {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},
    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},
    {63, 31, 55, 23, 61, 29, 53, 21},
}};

// One channel onto `levels` steps, the step chosen by the threshold.
std::uint8_t dither(std::int64_t value, int levels, int threshold) {
  const std::int64_t scaled = std::clamp<std::int64_t>(value, 0, 65535) * (levels - 1);
  const std::int64_t level = (scaled >> 16) + ((scaled & 0xFFFF) > threshold * 1024 + 512);
  return static_cast<std::uint8_t>(std::min<std::int64_t>(level, levels - 1));
}

// 8 reds x 8 greens x 4 blues, index rrrgggbb: the fixed palette of many a 256-colour program,
// and every entry a dither of the scene can reach.
std::vector<Rgb> palette_332() {
  std::vector<Rgb> palette(256);
  for (int i = 0; i < 256; ++i) {
    palette[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(((i >> 5) * 255 + 3) / 7),
                                            static_cast<std::uint8_t>(((i >> 2 & 7) * 255 + 3) / 7),
                                            static_cast<std::uint8_t>((i & 3) * 85)};
  }
  return palette;
}

// A smooth curve across the width, 0..65535: a coarse and a fine layer of value noise, each
// point joined to the next by smoothstep.
std::vector<std::int64_t> ridge_noise(std::uint16_t width, Random& random) {
  const auto layer = [&](std::int64_t points) {
    std::vector<std::int64_t> knots(static_cast<std::size_t>(points) + 1);
    for (auto& knot : knots) {
      knot = random.below(65536);
    }
    std::vector<std::int64_t> values(width);
    const std::int64_t span = std::max<std::int64_t>(1, width - 1);
    for (std::int64_t x = 0; x < width; ++x) {
      const std::int64_t at = x * (points - 1) * one / span;
      const auto i = static_cast<std::size_t>(at >> 16);
      const std::int64_t t = at & 0xFFFF;
      const std::int64_t smooth = (((t * t) >> 16) * (3 * one - 2 * t)) >> 16;
      values[static_cast<std::size_t>(x)] = knots[i] + (((knots[i + 1] - knots[i]) * smooth) >> 16);
    }
    return values;
  };
  const std::vector<std::int64_t> coarse = layer(6);
  const std::vector<std::int64_t> fine = layer(19);
  std::vector<std::int64_t> values(width);
  for (std::size_t x = 0; x < width; ++x) {
    values[x] = (3 * coarse[x] + fine[x]) / 4;
  }
  return values;
}

struct Ridge {
  std::vector<std::int64_t> top;    // the first row of the layer in each column, in 1/256 rows
  std::vector<std::int64_t> light;  // 1/65536 units: above one where the slope faces the sun
};

Ridge make_ridge(std::uint16_t width, std::int64_t base, std::int64_t rise, std::int64_t sun_x,
                 Random& random) {
  const std::vector<std::int64_t> noise = ridge_noise(width, random);
  Ridge ridge;
  ridge.top.resize(width);
  ridge.light.resize(width);
  for (std::size_t x = 0; x < width; ++x) {
    ridge.top[x] = base * 256 - ((rise * 256 * noise[x]) >> 16);
  }
  for (std::size_t x = 0; x < width; ++x) {
    const std::int64_t left = ridge.top[x > 0 ? x - 1 : x];
    const std::int64_t right = ridge.top[x + 1 < width ? x + 1 : x];
    // Falling to the right (top growing) faces right; 256 per column is a slope of 45 degrees.
    const std::int64_t slope = right - left;
    const std::int64_t towards_sun = static_cast<std::int64_t>(x) < sun_x ? -1 : 1;
    ridge.light[x] = one + std::clamp<std::int64_t>(slope * towards_sun * 96, -26000, 26000);
  }
  return ridge;
}

// The light of the slope, strongest at the crest and gone `reach` (in 1/256 rows) below it: a
// whole column lit alike would look like a hanging curtain.
std::int64_t light_at(const Ridge& ridge, std::size_t column, std::int64_t y256,
                      std::int64_t reach) {
  const std::int64_t fade =
      std::clamp<std::int64_t>(one - (y256 - ridge.top[column]) * one / reach, 0, one);
  return one + (((ridge.light[column] - one) * fade) >> 16);
}

struct Sphere {
  std::int64_t cx, cy, r;
  Colour base;
  std::int64_t lx, ly, lz;  // towards the light, length 4096
  std::int64_t hx, hy, hz;  // halfway between the light and the eye, length 4096
  std::int64_t shadow_x, shadow_y, shadow_rx, shadow_ry;
};

void normalise(std::int64_t& x, std::int64_t& y, std::int64_t& z) {
  const std::int64_t length = std::max<std::int64_t>(1, isqrt(x * x + y * y + z * z));
  x = x * 4096 / length;
  y = y * 4096 / length;
  z = z * 4096 / length;
}

// n^32 for n in 0..4096 (4096 standing for one): a tight highlight.
std::int64_t highlight(std::int64_t n) {
  for (int i = 0; i < 5; ++i) {
    n = (n * n) >> 12;
  }
  return n;
}

class Scene {
 public:
  Scene(std::uint16_t width, std::uint16_t height, Random& random) : height_(height) {
    const bool sunset = random.below(2) == 0;
    zenith_ = sunset ? Colour{7000, 11000, 30000} : Colour{9000, 23000, 50000};
    horizon_sky_ = sunset ? Colour{64000, 43000, 28000} : Colour{47000, 56000, 62000};
    glow_ = sunset ? Colour{65535, 40000, 14000} : Colour{60000, 60000, 48000};
    sun_ = sunset ? Colour{65535, 61000, 42000} : Colour{65535, 65535, 60000};

    const std::int64_t h = height;
    horizon_ = h * (52 + random.below(8)) / 100;
    sun_x_ = std::int64_t{width} * (15 + random.below(70)) / 100;
    sun_y_ = horizon_ * (25 + random.below(35)) / 100;
    sun_r_ = std::max<std::int64_t>(1, h / 16);

    mountains_ = make_ridge(width, horizon_ - h * 3 / 100, h * 20 / 100, sun_x_, random);
    hills_ = make_ridge(width, horizon_ + h * 7 / 100, h * 8 / 100, sun_x_, random);
    meadow_ = make_ridge(width, horizon_ + h * 20 / 100, h * 10 / 100, sun_x_, random);
    snow_ = ridge_noise(width, random);

    constexpr std::array<Colour, 5> finishes{{{52000, 6000, 6000},
                                              {58000, 44000, 9000},
                                              {8000, 18000, 54000},
                                              {48000, 48000, 50000},
                                              {10000, 40000, 16000}}};
    const std::uint32_t first_finish = random.below(5);
    for (std::uint32_t i = 0; i < spheres_.size(); ++i) {
      Sphere& s = spheres_[i];
      s.cx = std::int64_t{width} * (12 + 27 * i + random.below(18)) / 100;
      s.cy = h * (78 + random.below(12)) / 100;
      s.r = std::max<std::int64_t>(1, h * (7 + random.below(6)) / 100);
      s.base = finishes[(first_finish + 2 * i) % finishes.size()];
      s.lx = sun_x_ - s.cx;
      s.ly = sun_y_ - s.cy;
      s.lz = h / 2 + 1;
      normalise(s.lx, s.ly, s.lz);
      s.hx = s.lx;
      s.hy = s.ly;
      s.hz = s.lz + 4096;
      normalise(s.hx, s.hy, s.hz);
      s.shadow_x = s.cx + (s.cx - sun_x_) * s.r / std::max<std::int64_t>(1, width / 2);
      s.shadow_y = s.cy + s.r * 85 / 100;
      s.shadow_rx = std::max<std::int64_t>(1, s.r * 13 / 10);
      s.shadow_ry = std::max<std::int64_t>(1, s.r * 3 / 10);
    }
    // The nearer sphere (lower on the screen) is drawn last, over the ones behind it.
    // A stable sort: with std::sort, spheres at the same height could come out in either order
    // from one standard library to the next.
    std::stable_sort(spheres_.begin(), spheres_.end(),
                     [](const Sphere& a, const Sphere& b) { return a.cy < b.cy; });
  }

  Colour at(std::int64_t x, std::int64_t y) const {
    const auto column = static_cast<std::size_t>(x);
    const std::int64_t y256 = y * 256;
    Colour colour;
    if (y256 < mountains_.top[column]) {
      colour = sky(x, y);
    } else if (y256 < hills_.top[column]) {
      colour = mountain(column, y);
    } else if (y256 < meadow_.top[column]) {
      colour = hill(column, y);
    } else {
      colour = meadow(column, y);
    }
    for (const Sphere& s : spheres_) {
      colour = shade_sphere(s, x, y, colour);
    }
    return colour;
  }

 private:
  Colour sky(std::int64_t x, std::int64_t y) const {
    const std::int64_t t = y * one / std::max<std::int64_t>(1, horizon_);
    Colour colour = mix(zenith_, horizon_sky_, (t * t) >> 16);
    const std::int64_t dx = x - sun_x_;
    const std::int64_t dy = y - sun_y_;
    const std::int64_t d2 = dx * dx + dy * dy;
    const std::int64_t r2 = sun_r_ * sun_r_;
    if (d2 <= r2) {
      return sun_;
    }
    return add(colour, scale(glow_, 34000 * r2 / (r2 + d2 / 10)));
  }

  Colour mountain(std::size_t column, std::int64_t y) const {
    const std::int64_t h = height_;
    const std::int64_t top = mountains_.top[column];
    const std::int64_t light = light_at(mountains_, column, y * 256, h * 256 / 18 + 256);
    Colour rock = scale(Colour{24000, 27000, 36000}, light);
    const std::int64_t snow_line =
        (horizon_ - h * 13 / 100) * 256 + (snow_[column] - 32768) * h * 3 / 12800;
    if (y * 256 < snow_line) {
      rock = scale(Colour{60000, 61000, 64000}, (light + one) / 2);
    }
    // Haze thickens towards the foot, where the air between is deepest.
    const std::int64_t depth = std::max<std::int64_t>(256, horizon_ * 256 - top + h * 256 / 20);
    return mix(rock, horizon_sky_, 18000 + 26000 * (y * 256 - top) / depth);
  }

  Colour hill(std::size_t column, std::int64_t y) const {
    const std::int64_t down = (y * 256 - hills_.top[column]) * one / (height_ * 256 / 4 + 256);
    const Colour green = mix(Colour{10000, 24000, 12000}, Colour{6000, 15000, 8000}, down);
    const std::int64_t light = light_at(hills_, column, y * 256, height_ * 256 / 24 + 256);
    return mix(scale(green, light), horizon_sky_, 9000);
  }

  Colour meadow(std::size_t column, std::int64_t y) const {
    const std::int64_t h = height_;
    const std::int64_t down = (y - horizon_) * one / std::max<std::int64_t>(1, h - horizon_);
    Colour grass = mix(Colour{24000, 42000, 12000}, Colour{13000, 29000, 5000}, down);
    // Furrows in perspective: their phase goes as 1 / distance below the horizon, so they crowd
    // together towards it.
    const std::int64_t below_horizon = (y - horizon_) * 256 + 256;
    const std::int64_t phase =
        ((h * 256 * 4 * one) / std::max<std::int64_t>(256, below_horizon)) & 0xFFFF;
    const std::int64_t wave = phase > 32768 ? 65536 - phase : phase;
    grass = scale(grass, 58000 + wave * 15000 / 32768);
    grass = scale(grass, light_at(meadow_, column, y * 256, h * 256 / 30 + 256));
    for (const Sphere& s : spheres_) {
      grass = shadow(s, static_cast<std::int64_t>(column), y, grass);
    }
    return grass;
  }

  static Colour shadow(const Sphere& s, std::int64_t x, std::int64_t y, const Colour& ground) {
    const std::int64_t dx = x - s.shadow_x;
    const std::int64_t dy = y - s.shadow_y;
    if (dx < -s.shadow_rx || dx > s.shadow_rx || dy < -s.shadow_ry || dy > s.shadow_ry) {
      return ground;
    }
    const std::int64_t e =
        dx * dx * one / (s.shadow_rx * s.shadow_rx) + dy * dy * one / (s.shadow_ry * s.shadow_ry);
    if (e >= one) {
      return ground;
    }
    return scale(ground, 30000 + e * 35536 / one);
  }

  static Colour shade_sphere(const Sphere& s, std::int64_t x, std::int64_t y,
                             const Colour& behind) {
    const std::int64_t dx = x - s.cx;
    const std::int64_t dy = y - s.cy;
    if (dx < -s.r || dx > s.r || dy < -s.r || dy > s.r || dx * dx + dy * dy > s.r * s.r) {
      return behind;
    }
    const std::int64_t nx = dx * 4096 / s.r;
    const std::int64_t ny = dy * 4096 / s.r;
    const std::int64_t nz = isqrt(4096 * 4096 - nx * nx - ny * ny);
    const std::int64_t diffuse =
        std::max<std::int64_t>(0, (nx * s.lx + ny * s.ly + nz * s.lz) >> 12);
    const std::int64_t facing =
        std::max<std::int64_t>(0, (nx * s.hx + ny * s.hy + nz * s.hz) >> 12);
    Colour colour = scale(s.base, (900 + ((3196 * diffuse) >> 12)) * 16);
    colour = add(colour, scale(Colour{62000, 62000, 60000}, highlight(facing) * 16));
    // Light thrown up from the grass onto the underside.
    if (ny > 0) {
      colour = add(colour, scale(Colour{3000, 8000, 1500}, ny * 16));
    }
    return colour;
  }

  std::uint16_t height_;
  Colour zenith_{}, horizon_sky_{}, glow_{}, sun_{};
  std::int64_t horizon_ = 0;
  std::int64_t sun_x_ = 0, sun_y_ = 0, sun_r_ = 1;
  Ridge mountains_, hills_, meadow_;
  std::vector<std::int64_t> snow_;
  std::array<Sphere, 3> spheres_{};
};

Picture make_photo(std::uint16_t width, std::uint16_t height, Random& random) {
  Picture picture = blank(width, height);
  picture.palette = palette_332();
  if (picture.pixels.empty()) {
    return picture;
  }
  const Scene scene(width, height, random);
  std::size_t i = 0;
  for (std::int64_t y = 0; y < height; ++y) {
    const auto& thresholds = bayer[static_cast<std::size_t>(y & 7)];
    for (std::int64_t x = 0; x < width; ++x) {
      const Colour c = scene.at(x, y);
      const int t = thresholds[static_cast<std::size_t>(x & 7)];
      picture.pixels[i++] = static_cast<std::uint8_t>(dither(c.r, 8, t) << 5 |
                                                      dither(c.g, 8, t) << 2 | dither(c.b, 4, t));
    }
  }
  return picture;
}

// ---- drawing --------------------------------------------------------------------------------

// Entry 0 of the palette is the paper the shapes are drawn on.
constexpr std::uint8_t ink = 1;

const std::vector<Rgb>& drawing_palette() {
  static const std::vector<Rgb> palette{
      {240, 234, 214}, {30, 30, 40},    {200, 40, 40},  {235, 140, 30},
      {245, 210, 60},  {60, 150, 70},   {30, 140, 150}, {40, 80, 190},
      {120, 60, 160},  {230, 130, 170}, {130, 80, 40},  {140, 140, 140},
      {150, 200, 235}, {170, 220, 140}, {30, 80, 50},   {255, 255, 255},
  };
  return palette;
}

enum class Part { outside, fill, outline };

// Paints every pixel of the box that `classify` puts inside the shape.
template <typename Classify>
void paint_shape(Picture& picture, std::int64_t x0, std::int64_t y0, std::int64_t x1,
                 std::int64_t y1, std::uint8_t colour, bool outlined, Classify classify) {
  x0 = std::max<std::int64_t>(x0, 0);
  y0 = std::max<std::int64_t>(y0, 0);
  x1 = std::min<std::int64_t>(x1, picture.width - 1);
  y1 = std::min<std::int64_t>(y1, picture.height - 1);
  for (std::int64_t y = y0; y <= y1; ++y) {
    std::uint8_t* row = picture.pixels.data() + y * picture.width;
    for (std::int64_t x = x0; x <= x1; ++x) {
      const Part part = classify(x, y);
      if (part == Part::fill || (part == Part::outline && !outlined)) {
        row[x] = colour;
      } else if (part == Part::outline) {
        row[x] = ink;
      }
    }
  }
}

Picture make_drawing(std::uint16_t width, std::uint16_t height, Random& random) {
  Picture picture = blank(width, height);
  picture.palette = drawing_palette();
  if (picture.pixels.empty()) {
    return picture;
  }
  const std::int64_t side = std::min(width, height);
  const std::int64_t line = std::max<std::int64_t>(1, side / 160);
  const std::uint32_t shapes = 26 + random.below(12);
  for (std::uint32_t n = 0; n < shapes; ++n) {
    const std::uint32_t kind = random.below(5);
    const auto colour = static_cast<std::uint8_t>(2 + random.below(14));
    const std::int64_t cx = random.below(width);
    const std::int64_t cy = random.below(height);
    const std::int64_t size =
        1 + side / 24 + random.below(static_cast<std::uint32_t>(side / 7 + 1));
    const bool outlined = random.below(3) != 0;
    switch (kind) {
      case 0: {  // box
        const std::int64_t a = size;
        const std::int64_t b = std::max<std::int64_t>(1, size * (50 + random.below(100)) / 100);
        paint_shape(picture, cx - a, cy - b, cx + a, cy + b, colour, outlined,
                    [&](std::int64_t x, std::int64_t y) {
                      const bool edge = x < cx - a + line || x > cx + a - line ||
                                        y < cy - b + line || y > cy + b - line;
                      return edge ? Part::outline : Part::fill;
                    });
        break;
      }
      case 1:    // disc
      case 2: {  // ring
        const std::int64_t r = size;
        const std::int64_t hole = kind == 2 ? r * 6 / 10 : 0;
        paint_shape(picture, cx - r, cy - r, cx + r, cy + r, colour, outlined,
                    [&](std::int64_t x, std::int64_t y) {
                      const std::int64_t d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                      if (d2 > r * r || (hole > 0 && d2 < hole * hole)) {
                        return Part::outside;
                      }
                      const bool edge = d2 > (r - line) * (r - line) ||
                                        (hole > 0 && d2 < (hole + line) * (hole + line));
                      return edge ? Part::outline : Part::fill;
                    });
        break;
      }
      case 3: {  // triangle
        std::array<std::int64_t, 3> px{};
        std::array<std::int64_t, 3> py{};
        for (std::size_t k = 0; k < 3; ++k) {
          px[k] = cx - size + random.below(static_cast<std::uint32_t>(2 * size + 1));
          py[k] = cy - size + random.below(static_cast<std::uint32_t>(2 * size + 1));
        }
        const std::int64_t area =
            (px[1] - px[0]) * (py[2] - py[0]) - (py[1] - py[0]) * (px[2] - px[0]);
        if (area == 0) {
          break;
        }
        if (area < 0) {
          std::swap(px[1], px[2]);
          std::swap(py[1], py[2]);
        }
        std::array<std::int64_t, 3> length{};
        for (std::size_t k = 0; k < 3; ++k) {
          const std::size_t j = (k + 1) % 3;
          length[k] = std::max<std::int64_t>(
              1, isqrt((px[j] - px[k]) * (px[j] - px[k]) + (py[j] - py[k]) * (py[j] - py[k])));
        }
        paint_shape(picture, *std::min_element(px.begin(), px.end()),
                    *std::min_element(py.begin(), py.end()),
                    *std::max_element(px.begin(), px.end()),
                    *std::max_element(py.begin(), py.end()), colour, outlined,
                    [&](std::int64_t x, std::int64_t y) {
                      bool edge = false;
                      for (std::size_t k = 0; k < 3; ++k) {
                        const std::size_t j = (k + 1) % 3;
                        // Twice the signed area over the edge: the distance times its length.
                        const std::int64_t e =
                            (px[j] - px[k]) * (y - py[k]) - (py[j] - py[k]) * (x - px[k]);
                        if (e < 0) {
                          return Part::outside;
                        }
                        edge = edge || e < line * length[k];
                      }
                      return edge ? Part::outline : Part::fill;
                    });
        break;
      }
      default: {  // striped flag
        const auto second = static_cast<std::uint8_t>(2 + random.below(14));
        const std::int64_t a = size * 3 / 2;
        const std::int64_t b = std::max<std::int64_t>(1, size * 2 / 3);
        const std::int64_t stripe = std::max<std::int64_t>(1, b / 3);
        paint_shape(picture, cx - a, cy - b, cx + a, cy + b, colour, false,
                    [](std::int64_t, std::int64_t) { return Part::fill; });
        paint_shape(picture, cx - a, cy - b, cx + a, cy + b, second, false,
                    [&](std::int64_t, std::int64_t y) {
                      return ((y - (cy - b)) / stripe) % 2 == 1 ? Part::fill : Part::outside;
                    });
        break;
      }
    }
  }
  return picture;
}

// ---- noise and flat -------------------------------------------------------------------------

Picture make_noise(std::uint16_t width, std::uint16_t height, Random& random) {
  Picture picture = blank(width, height);
  picture.palette.resize(256);
  for (Rgb& colour : picture.palette) {
    colour = random.colour();
  }
  std::size_t i = 0;
  for (; i + 4 <= picture.pixels.size(); i += 4) {
    const std::uint32_t bits = random.next();
    for (std::size_t k = 0; k < 4; ++k) {
      picture.pixels[i + k] = static_cast<std::uint8_t>(bits >> (8 * k));
    }
  }
  for (; i < picture.pixels.size(); ++i) {
    picture.pixels[i] = static_cast<std::uint8_t>(random.next());
  }
  return picture;
}

Picture make_flat(std::uint16_t width, std::uint16_t height, Random& random) {
  Picture picture = blank(width, height);
  // Two entries, the smallest table GIF has; only the first is used.
  picture.palette = {random.colour(), Rgb{0, 0, 0}};
  return picture;
}

}  // namespace

Picture make_picture(std::string_view kind, std::uint16_t width, std::uint16_t height,
                     std::uint32_t seed) {
  Random random(seed);
  if (kind == "photo") {
    return make_photo(width, height, random);
  }
  if (kind == "drawing") {
    return make_drawing(width, height, random);
  }
  if (kind == "noise") {
    return make_noise(width, height, random);
  }
  if (kind == "flat") {
    return make_flat(width, height, random);
  }
  throw std::invalid_argument("unknown picture kind '" + std::string(kind) +
                              "' (photo, drawing, noise, flat)");
}

}  // namespace gifgen
