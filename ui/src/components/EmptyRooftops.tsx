// The remote pane's placeholder drawing: two rooftops, a dashed flight line between
// them, and the bird perched on the house, pecking now and then.
import { TarrowBird } from "./Brand";

export function EmptyRooftops() {
  return (
    <svg class="empty-rooftops" width="160" height="66" viewBox="0 0 160 66" aria-hidden="true">
      <path class="roof" d="M4 64 V42 L20 31 L36 42 V64" />
      <path class="roof" d="M124 64 V34 H154 V64" />
      <path class="roof" d="M133 34 V27 H145 V34" />
      <path class="flight-path" d="M28 27 Q78 -4 132 21" />
      <g class="perched">
        <TarrowBird x={8} y={9} size={24} />
      </g>
    </svg>
  );
}
