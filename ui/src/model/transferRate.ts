// The speed shown for an active transfer, smoothed over its progress events.
import type { TransferEvent } from "../commands";

export interface RateSample {
  at: number;
  bytes: number;
  rate: number | null;
}

export const SAMPLE_SECONDS = 0.25;
const OLD_WEIGHT = 0.7;
const NEW_WEIGHT = 0.3;

// The smoothed speed of an active transfer in bytes per second: at most one sample per
// quarter second, each blended 0.7 old / 0.3 new; any other state forgets the sample.
export function trackRate(samples: Map<number, RateSample>, event: TransferEvent, now: number): number | null {
  if (event.state !== "active") {
    samples.delete(event.id);
    return null;
  }
  const sample = samples.get(event.id);
  if (!sample) {
    samples.set(event.id, { at: now, bytes: event.transferred, rate: null });
    return null;
  }
  const elapsed = (now - sample.at) / 1000;
  if (elapsed < SAMPLE_SECONDS) return sample.rate;
  const instant = Math.max(0, event.transferred - sample.bytes) / elapsed;
  const rate = sample.rate === null ? instant : OLD_WEIGHT * sample.rate + NEW_WEIGHT * instant;
  samples.set(event.id, { at: now, bytes: event.transferred, rate });
  return rate;
}
