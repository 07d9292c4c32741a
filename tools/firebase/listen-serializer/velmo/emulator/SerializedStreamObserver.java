package velmo.emulator;

import io.grpc.stub.StreamObserver;

/** Passes one call at a time to the observer it wraps. */
public final class SerializedStreamObserver<T> implements StreamObserver<T> {
    private final StreamObserver<T> delegate;

    private SerializedStreamObserver(StreamObserver<T> delegate) {
        this.delegate = delegate;
    }

    public static <T> StreamObserver<T> wrap(StreamObserver<T> delegate) {
        return new SerializedStreamObserver<>(delegate);
    }

    @Override
    public synchronized void onNext(T value) {
        delegate.onNext(value);
    }

    @Override
    public synchronized void onError(Throwable error) {
        delegate.onError(error);
    }

    @Override
    public synchronized void onCompleted() {
        delegate.onCompleted();
    }
}
