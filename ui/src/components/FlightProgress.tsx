// A transfer's progress drawn as a flight: the dashed route between the two perches, the
// trail flown so far and the bird at its point on the curve; mirrored for downloads.
import { FLIGHT, flightPoint } from "../model/flight";
import { percentOf, type TransferRow } from "../model/transferRow";
import { TarrowBird } from "./Brand";

export function FlightProgress(props: { row: TransferRow }) {
  const progress = () => (props.row.state === "done" ? 1 : (percentOf(props.row.transferred, props.row.total) ?? 0) / 100);
  const download = () => props.row.direction === "download";
  const mx = (x: number) => (download() ? 100 - x : x);
  const value = () => Math.round(progress() * 100);
  const point = () => flightPoint(progress());
  const route = () => {
    const { p0, p1, p2 } = FLIGHT;
    return `M${mx(p0.x)} ${p0.y} Q${mx(p1.x)} ${p1.y} ${mx(p2.x)} ${p2.y}`;
  };
  // The flown part of the curve is itself a quadratic curve: from P0 over P0 + p·(P1 − P0).
  const trail = () => {
    const { p0, p1 } = FLIGHT;
    const p = progress();
    const c = { x: p0.x + p * (p1.x - p0.x), y: p0.y + p * (p1.y - p0.y) };
    const end = point();
    return `M${mx(p0.x)} ${p0.y} Q${mx(c.x)} ${c.y} ${mx(end.x)} ${end.y}`;
  };
  return (
    <span
      class={`flight ${download() ? "rtl" : "ltr"} ${props.row.state}`}
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={value()}
      aria-label={`${download() ? "Downloading from the server" : "Uploading to the server"}, ${value()}%`}
    >
      <svg class="arc" viewBox="0 0 100 26" preserveAspectRatio="none" aria-hidden="true" overflow="visible">
        <path class="route" d={route()} vector-effect="non-scaling-stroke" />
        <path class="trail" d={trail()} vector-effect="non-scaling-stroke" />
      </svg>
      <span class="perch from" />
      <span class="perch to" />
      <span class="flyer" style={{ left: `${mx(point().x)}%`, top: `${point().y}px` }}>
        <TarrowBird size={24} />
      </span>
    </span>
  );
}
