/*
 * Turns an image into an indexed one by clustering its premultiplied colours. Pixels that are not
 * fully transparent are counted by exact colour, medianCut groups the counted colours into at most
 * 255 boxes, and k-means rounds then move the box means. Each visible pixel is finally written as
 * the index of its nearest centre plus one. The centres stay in floating point throughout; only
 * the colour table holds rounded values. Centre k belongs to table entry k + 1, so neither list
 * may be reordered alone.
 */
#include "palette.h"

#include <QHash>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <array>
#include <limits>

namespace {

// Colours are clustered in premultiplied space, where edge pixels of
// different hues but equal coverage land close together.
struct Sample
{
    std::array<double, 4> v; // r, g, b, a (premultiplied, 0..255)
    // Number of pixels with exactly this colour, so that means lean towards the common ones.
    double weight;
};

std::array<double, 4> toVector(QRgb premultiplied)
{
    return {double(qRed(premultiplied)), double(qGreen(premultiplied)),
        double(qBlue(premultiplied)), double(qAlpha(premultiplied))};
}

// The squared distance is enough, as it is only compared; alpha counts as much as a colour
// channel.
double distance2(const std::array<double, 4> &a, const std::array<double, 4> &b)
{
    double d = 0;
    for (int i = 0; i < 4; ++i)
        d += (a[i] - b[i]) * (a[i] - b[i]);
    return d;
}

// Half-open range [begin, end) of the sample list. The boxes cover the list without overlapping,
// so sorting inside one leaves the others as they were.
struct Box
{
    int begin;
    int end;
};

// Median cut: split the box with the widest weighted channel range until
// there are `count` boxes.
QVector<std::array<double, 4>> medianCut(QVector<Sample> &samples, int count)
{
    QVector<Box> boxes {{0, int(samples.size())}};
    auto widest = [&](const Box &box, int *channel) {
        // Below any real range, so even a box of equal values sets *channel; on a tie the earlier
        // channel stays.
        double best = -1;
        for (int c = 0; c < 4; ++c) {
            double lo = std::numeric_limits<double>::max();
            double hi = std::numeric_limits<double>::lowest();
            for (int i = box.begin; i < box.end; ++i) {
                lo = std::min(lo, samples[i].v[c]);
                hi = std::max(hi, samples[i].v[c]);
            }
            if (hi - lo > best) {
                best = hi - lo;
                *channel = c;
            }
        }
        return best;
    };

    // Stops early once no box can be split. The samples are distinct, so by then each box holds
    // one colour: an image with fewer than 255 visible colours gets a centre for each.
    while (boxes.size() < count) {
        int pick = -1;
        int channel = 0;
        double score = 0;
        for (int b = 0; b < boxes.size(); ++b) {
            if (boxes[b].end - boxes[b].begin < 2)
                continue;
            int c = 0;
            double range = widest(boxes[b], &c);
            double weight = 0;
            for (int i = boxes[b].begin; i < boxes[b].end; ++i)
                weight += samples[i].weight;
            // The square root lets population count without drowning out the range: range 40 with
            // weight 100 scores 400 and is split before range 100 with weight 9, which scores 300.
            const double s = range * std::sqrt(weight);
            if (s > score) {
                score = s;
                pick = b;
                channel = c;
            }
        }
        if (pick < 0)
            break;
        Box box = boxes[pick];
        std::sort(samples.begin() + box.begin, samples.begin() + box.end,
            [channel](const Sample &a, const Sample &b) { return a.v[channel] < b.v[channel]; });
        double total = 0;
        for (int i = box.begin; i < box.end; ++i)
            total += samples[i].weight;
        double acc = 0;
        int split = box.begin + 1;
        // Cuts where half the weight is reached, and stops one short of the end so that the upper
        // part is never empty. Weights 1, 1, 6 have half at 4, which is not reached in time, so
        // the cut falls before the 6.
        for (int i = box.begin; i < box.end - 1; ++i) {
            acc += samples[i].weight;
            split = i + 1;
            if (acc >= total / 2)
                break;
        }
        boxes[pick] = {box.begin, split};
        boxes.append({split, box.end});
    }

    QVector<std::array<double, 4>> centres;
    for (const Box &box : boxes) {
        std::array<double, 4> sum {0, 0, 0, 0};
        double weight = 0;
        for (int i = box.begin; i < box.end; ++i) {
            for (int c = 0; c < 4; ++c)
                sum[c] += samples[i].v[c] * samples[i].weight;
            weight += samples[i].weight;
        }
        for (int c = 0; c < 4; ++c)
            sum[c] /= weight;
        centres.append(sum);
    }
    return centres;
}

int nearest(const QVector<std::array<double, 4>> &centres, const std::array<double, 4> &v)
{
    int best = 0;
    double bestDistance = std::numeric_limits<double>::max();
    for (int i = 0; i < centres.size(); ++i) {
        const double d = distance2(centres[i], v);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

} // namespace

QImage toIndexed8(const QImage &source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);

    QHash<QRgb, double> histogram;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 0)
                histogram[line[x]] += 1;
    }

    QVector<Sample> samples;
    samples.reserve(histogram.size());
    for (auto it = histogram.cbegin(); it != histogram.cend(); ++it)
        samples.append({toVector(it.key()), it.value()});
    // Deterministic order regardless of hashing.
    std::sort(
        samples.begin(), samples.end(), [](const Sample &a, const Sample &b) { return a.v < b.v; });

    // Entry 0 is reserved for full transparency.
    QVector<std::array<double, 4>> centres = medianCut(samples, 255);

    // A few rounds of k-means polish the median-cut palette.
    for (int round = 0; round < 6; ++round) {
        // All samples are assigned before a centre moves, so a round measures against one fixed
        // set.
        QVector<std::array<double, 4>> sums(centres.size(), {0, 0, 0, 0});
        QVector<double> weights(centres.size(), 0);
        for (const Sample &s : samples) {
            const int k = nearest(centres, s.v);
            for (int c = 0; c < 4; ++c)
                sums[k][c] += s.v[c] * s.weight;
            weights[k] += s.weight;
        }
        // A centre that drew no samples keeps its place, as its weight of 0 cannot be divided by.
        for (int k = 0; k < centres.size(); ++k)
            if (weights[k] > 0)
                for (int c = 0; c < 4; ++c)
                    centres[k][c] = sums[k][c] / weights[k];
    }

    QVector<QRgb> table {qRgba(0, 0, 0, 0)};
    for (const auto &c : centres) {
        const QRgb premultiplied = qRgba(qBound(0, qRound(c[0]), 255), qBound(0, qRound(c[1]), 255),
            qBound(0, qRound(c[2]), 255), qBound(1, qRound(c[3]), 255));
        // The colour table takes unpremultiplied values: (20, 0, 0) at alpha 51 becomes (100, 0,
        // 0) at alpha 51.
        table.append(qUnpremultiply(premultiplied));
    }

    QImage indexed(image.size(), QImage::Format_Indexed8);
    indexed.setColorTable(table);
    // Remembers the entry of each colour already met, so the search through the centres runs once
    // per distinct colour, not per pixel.
    QHash<QRgb, uchar> lookup;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *in = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        uchar *out = indexed.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(in[x]) == 0) {
                out[x] = 0;
                continue;
            }
            const auto known = lookup.constFind(in[x]);
            if (known != lookup.constEnd()) {
                out[x] = *known;
            } else {
                // With at most 255 centres the largest value is 1 + 254 = 255, which just fits a
                // uchar.
                out[x] = uchar(1 + nearest(centres, toVector(in[x])));
                lookup.insert(in[x], out[x]);
            }
        }
    }
    return indexed;
}
