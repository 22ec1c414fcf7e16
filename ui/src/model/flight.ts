// The flight curve: a quadratic curve on a 100 × 26 grid from (4, 23) over (50, −3) to (96, 23).
export const FLIGHT = { p0: { x: 4, y: 23 }, p1: { x: 50, y: -3 }, p2: { x: 96, y: 23 } } as const;

export function flightPoint(t: number): { x: number; y: number } {
  const s = 1 - t;
  return {
    x: s * s * FLIGHT.p0.x + 2 * s * t * FLIGHT.p1.x + t * t * FLIGHT.p2.x,
    y: s * s * FLIGHT.p0.y + 2 * s * t * FLIGHT.p1.y + t * t * FLIGHT.p2.y,
  };
}
