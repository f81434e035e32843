#pragma once

// The result window's layout in twips, the window's coordinate unit.

namespace orv::diag {

inline constexpr double kTwipsPerPixel = 15.0;  // at 96 dots per inch

struct TwipsSize {
  double width = 0;
  double height = 0;
};

struct TwipsRect {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  bool valid = true;  // false: this step cannot be applied (negative size)
};

struct FormLayout {
  TwipsRect results;
  TwipsRect save;
  TwipsRect copy;
  TwipsRect exit;
};

// Design values of the window and its controls.
inline constexpr TwipsSize kDesignClientArea{6870, 5415};
inline constexpr TwipsRect kDesignResults{120, 120, 6615, 4695};
inline constexpr TwipsRect kDesignSave{120, 4920, 1335, 375};
inline constexpr TwipsRect kDesignCopy{1560, 4920, 1335, 375};
inline constexpr TwipsRect kDesignExit{5400, 4920, 1335, 375};

// Form_Resize: the controls laid out from the inner area (left, top, width,
// height) and the buttons' own sizes, which never change. Each step stands
// on its own; one that would give a negative size is marked invalid.
FormLayout ComputeFormLayout(double left, double top, double width, double height, TwipsSize save,
                             TwipsSize copy, TwipsSize exit);

}  // namespace orv::diag
