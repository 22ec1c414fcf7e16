// The brand drawings: the shared gradient, the bird, the mark and the wordmark.
import { DRAG_REGION_ATTR } from "../shell";

const dragRegion = { [DRAG_REGION_ATTR]: "" };

// Defines the gradient `tarrow-sheen` once for every drawing of the page.
export function BrandDefs() {
  return (
    <svg class="brand-defs" width="0" height="0" aria-hidden="true">
      <defs>
        <linearGradient id="tarrow-sheen" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stop-color="#3fcf9a" />
          <stop offset="1" stop-color="#9b7bff" />
        </linearGradient>
      </defs>
    </svg>
  );
}

export interface TarrowBirdProps {
  size?: number;
  class?: string;
  x?: number;
  y?: number;
  // Paints that stay whatever the theme (the mark's bird).
  body?: string;
  wing?: string;
}

export function TarrowBird(props: TarrowBirdProps) {
  const size = () => props.size ?? 64;
  return (
    <svg
      class={props.class ? `tarrow-bird ${props.class}` : "tarrow-bird"}
      width={size()}
      height={size()}
      x={props.x}
      y={props.y}
      viewBox="0 0 64 64"
      aria-hidden="true"
     
    >
      <path
        class="body"
        fill={props.body ?? "var(--bird)"}
        d="M41 23 C49 27 52 35 48 42 C44 49 34 51 25 49 L9 53 L13 47.5 L8 44 L21 42 C22 32 30 24 41 23 Z"
      />
      <circle class="body" fill={props.body ?? "var(--bird)"} cx="45" cy="19" r="6.5" />
      <path fill="url(#tarrow-sheen)" d="M38.5 22 C40 27.5 46 29.5 49.5 25 C49 22.5 46 21.5 43 22 Z" />
      <path fill="#5d6772" d="M50.5 17.6 L56 20 L50.6 21.4 Z" />
      <circle fill="#ff8a3d" cx="47" cy="17.8" r="1.6" />
      <path
        class="wing"
        fill={props.wing ?? "var(--bird-wing)"}
        d="M24 37 C30 30.5 40 31 45 36 C39 43 30 44.5 22.5 42.5 Z"
      />
      <path
        class="bars"
        fill="none"
        stroke="#3a434d"
        stroke-width="1.8"
        stroke-linecap="round"
        d="M29 38.6 L39.5 37.4 M27.5 41.6 L37.5 40.6"
      />
      <path class="feet" fill="none" stroke="#e98a8a" stroke-width="1.8" stroke-linecap="round" d="M34 50 L33 55 M30 50.5 L29 55" />
    </svg>
  );
}

export function TarrowMark(props: { size?: number; class?: string }) {
  const size = () => props.size ?? 20;
  return (
    <svg
      class={props.class ? `tarrow-mark ${props.class}` : "tarrow-mark"}
      width={size()}
      height={size()}
      viewBox="0 0 64 64"
      aria-hidden="true"
     
    >
      <rect width="64" height="64" rx="15" fill="#2b333d" />
      <TarrowBird x={2} y={1} size={60} body="#c7cfd8" wing="#a9b3be" />
    </svg>
  );
}

// The mark and the wordmark; both move the window when pressed and dragged.
export function Brand() {
  return (
    <div class="brand" title="Tarrow FTP" {...dragRegion}>
      <TarrowMark size={20} />
      <span class="wordmark" {...dragRegion}>
        Tarrow
      </span>
    </div>
  );
}
