// Colour twist: the first three planes of one image through a 3 x 4 affine
// matrix into the first three planes of another.
#include "ZoImage.h"
#include "ZoImageRegion.h"

ImageColorTwistParameters ZoImage::ColorTwist_R(const float (*matrix)[4]) const { return {this, matrix}; }

void ZoImage::operator=(const ImageColorTwistParameters& r) {
    const ZoImage& source = *r.Image;
    AllocateLike(source);
    if (NumPlanes < source.NumPlanes) Expend(source);
    // The twist reads and writes three planes at once; an image without three
    // (a view cannot grow) is left alone rather than read or written past its arrays.
    if (source.NumPlanes < 3 || NumPlanes < 3) return;
    const Ipp32f* const in[3] = {source.Planes[0], source.Planes[1], source.Planes[2]};
    Ipp32f* const out[3] = {Planes[0], Planes[1], Planes[2]};
    ippiColorTwist_32f_P3R(in, source.Steps[0], out, Steps[0], CommonRegion(Size, source.Size), r.Matrix);
}
